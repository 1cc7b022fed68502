// Walks the sample site the way a person does, in Debian's Chromium driven
// by playwright-core: start page, a refused logon, logon, member menu,
// member list, member detail, menu, postal-code page, postal-code file
// (downloaded), menu, logoff, back to the start page; the session: its
// cookie, a request after logoff and one from another browser (no cookie)
// get the logon page with a note, whose form logs on again; and a failing
// request through the waiting-room page and the first-page program. Looks at every page:
// texts, images, the state of the look-up button, the raw Shift_JIS bytes.
//
// Environment:
//   ZEL_E2E_URL       http://127.0.0.1:PORT of the site (required)
//   ZEL_E2E_USER      a user id of the sample data (required)
//   ZEL_E2E_PASSWORD  its password (required)
//   ZEL_E2E_OUT       folder for screenshots and the downloaded file
//                     (default: a new temporary folder)
//   ZEL_CHROMIUM      the browser (default /usr/bin/chromium)
// Prints one line per check ("ok - ..." / "not ok - ..."), then
// "N passed, N failed"; exits 0 only when every check passed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const site = requireEnv('ZEL_E2E_URL').replace(/\/+$/, '');
const user = requireEnv('ZEL_E2E_USER');
const password = requireEnv('ZEL_E2E_PASSWORD');
const out = process.env.ZEL_E2E_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'zel-e2e-out-'));
fs.mkdirSync(out, { recursive: true });
const sjis = new TextDecoder('shift_jis', { fatal: true });

const t0 = Date.now();
const elapsed = () => `${((Date.now() - t0) / 1000).toFixed(1)}s`;
let passed = 0;
let failed = 0;

function requireEnv(name) {
  const v = process.env[name];
  if (!v) {
    console.error(`site_walk: ${name} is not set`);
    process.exit(2);
  }
  return v;
}

function check(what, condition, detail = '') {
  if (condition) {
    passed++;
    console.log(`ok - ${what} [${elapsed()}]`);
  } else {
    failed++;
    console.log(`not ok - ${what}${detail ? ` (${detail})` : ''} [${elapsed()}]`);
  }
  return condition;
}

// Every page of the system is Shift_JIS: the browser must have read it as
// such, and the source as it decoded it must hold what the page says.
// (Chromium hands out bodies already decoded, so the raw bytes are checked
// where a request can be repeated: the start page, the downloaded file.)
async function checkPage(page, response, what, mustHold) {
  if (!check(`${what}: response`, response && response.ok(), response ? `status ${response.status()}` : 'none')) return;
  const charset = await page.evaluate(() => document.characterSet);
  check(`${what}: read as Shift_JIS`, charset === 'Shift_JIS', charset);
  const source = await response.text();
  for (const m of mustHold) check(`${what}: holds ${JSON.stringify(m)}`, source.includes(m));
}

// An image of the page that the browser fetched and decoded.
async function checkImage(page, what, file) {
  const loaded = await page.evaluate((f) => {
    const img = [...document.images].find((i) => i.getAttribute('src').endsWith(f));
    return img ? img.complete && img.naturalWidth > 0 : false;
  }, file);
  check(`${what}: image ${file} shown`, loaded);
}

async function bodyText(page) {
  return page.evaluate(() => document.body.innerText);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(out, `${name}.png`), fullPage: true });
}

// Posts a form the page did not offer (as a crafted request would) and
// returns the response of the page it leads to.
async function postForm(page, fields) {
  await page.evaluate((pairs) => {
    const f = document.createElement('form');
    f.method = 'POST';
    f.action = '/cgi-bin/zelCgiScript.cgi';
    for (const [name, value] of pairs) {
      const i = document.createElement('input');
      i.type = 'hidden';
      i.name = name;
      i.value = value;
      f.appendChild(i);
    }
    const b = document.createElement('input');
    b.type = 'submit';
    b.id = 'crafted';
    f.appendChild(b);
    document.body.appendChild(f);
  }, fields);
  return submit(page, '#crafted');
}

const sessionNote = 'ログオンの有効期限が切れたか、ログオフしています。';

// Clicks a submit button and returns the response of the page it leads to.
async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

async function walk(page) {
  // Start page.
  let r = await page.goto(`${site}/topMenu.html`);
  await checkPage(page, r, 'start page', ['ﾋﾞｼﾞﾀｰﾒﾆｭｰ']);
  check('start page: served as Shift_JIS', /shift_jis/i.test(r.headers()['content-type'] || ''));
  const raw = await page.context().request.get(`${site}/topMenu.html`);
  let rawText = '';
  try {
    rawText = sjis.decode(await raw.body());
  } catch (e) {
    rawText = String(e);
  }
  check('start page: bytes are Shift_JIS', rawText.includes('ユーザーID') && rawText.includes('パスワード'));
  check('start page: title', (await page.title()) === 'TOP MENU');
  await checkImage(page, 'start page', '/welcomeVonk.gif');
  await shot(page, '01-start');

  // A wrong password: the logon-failed page, and back.
  await page.fill('#userid', user);
  await page.fill('#passwd', `${password}-wrong`);
  r = await submit(page, '#B1');
  await checkPage(page, r, 'logon refused', ['ログオンできませんでした。', `ID[${user}]`, '【ﾋﾞｼﾞﾀｰﾒﾆｭｰ】']);
  check('logon refused: advice shown', (await bodyText(page)).includes('正しい情報を入力してください。'));
  await checkImage(page, 'logon refused', '/sleepVonk.gif');
  await shot(page, '02-logon-refused');
  r = await submit(page, 'input[value="戻る"]');
  check('logon refused: back leads to the start page', new URL(page.url()).pathname === '/topMenu.html');

  // Logon.
  await page.fill('#userid', user);
  await page.fill('#passwd', password);
  r = await submit(page, '#B1');
  await checkPage(page, r, 'menu', ['【ﾒﾝﾊﾞｰﾒﾆｭｰ】', `alt="${user}さんのメニューです。"`]);
  await checkImage(page, 'menu', '/menuVonk.gif');
  check('menu: three buttons', (await page.locator('input[type=submit]').count()) === 3);
  await shot(page, '03-menu');
  const cookies = await page.context().cookies();
  const session = cookies.find((c) => c.name === 'zelsid');
  check('menu: the session cookie is set', !!session && /^[0-9a-f]{32}$/.test(session.value), JSON.stringify(cookies));
  if (session) {
    check('session cookie: HttpOnly, SameSite=Strict, for the CGI folder',
      session.httpOnly && session.sameSite === 'Strict' && session.path === '/cgi-bin/', JSON.stringify(session));
  }
  check('session cookie: out of reach of page scripts', (await page.evaluate(() => document.cookie)) === '');

  // Member list.
  r = await submit(page, 'input[value="メンバー画面"]');
  await checkPage(page, r, 'member list', ['【ﾒﾝﾊﾞｰ画面】', 'メンバー選択']);
  await checkImage(page, 'member list', '/welcomeVonk.gif');
  // textContent: the text getter of an option folds the tab into a blank.
  const options = await page.$$eval('#memberlist option', (os) =>
    os.map((o) => ({ value: o.value, text: o.textContent })));
  check('member list: guide option first', options.length > 0 && options[0].value === 'guide');
  const members = options.slice(1);
  check('member list: members listed', members.length > 0, `${members.length} members`);
  check('member list: look-up button starts disabled', await page.isDisabled('#B1'));
  await shot(page, '04-member-list');
  if (members.length === 0) return;
  const member = members[members.length > 1 ? 1 : 0];
  check('member list: option text is the id, a tab and the name', member.text.startsWith(`${member.value}\t`));
  const memberName = member.text.slice(member.value.length + 1);
  await page.selectOption('#memberlist', member.value);
  check('member list: choosing a member enables the look-up', await page.isEnabled('#B1'));
  check('member list: the form carries the member',
    (await page.inputValue('#form1 input[name=memberid]')) === member.value);
  await page.selectOption('#memberlist', 'guide');
  check('member list: the guide option disables it again', await page.isDisabled('#B1'));
  check('member list: and names no member', (await page.inputValue('#form1 input[name=memberid]')) === 'init');
  await page.selectOption('#memberlist', member.value);

  // Member detail.
  r = await submit(page, '#B1');
  await checkPage(page, r, 'member detail', [`ﾒﾝﾊﾞｰID ：[${member.value}]`, '電話番号：[', '所　　属：[']);
  const rubyBase = await page.evaluate(() => {
    const ruby = document.querySelector('ruby');
    return ruby ? ruby.firstChild.textContent : null;
  });
  check('member detail: the name of the chosen member', rubyBase === memberName, `${rubyBase} / ${memberName}`);
  await shot(page, '05-member-detail');

  // Back to the menu (returnMenu), then the postal-code pages.
  r = await submit(page, 'input[value="メニュー"]');
  await checkPage(page, r, 'menu again', ['【ﾒﾝﾊﾞｰﾒﾆｭｰ】', `value="${user}" name="userid"`]);
  r = await submit(page, 'input[value="郵便番号取得"]');
  await checkPage(page, r, 'postal-code page', ['【郵便番号取得画面】', 'value="zipdown"']);
  await shot(page, '06-postal-code');
  r = await submit(page, '#B1');
  await checkPage(page, r, 'postal-code file page', ['【郵便番号取得画面】', '<A href=']);
  const link = page.locator('a');
  const linkText = (await link.textContent()).trim();
  const fileName = linkText.replace(/^【/, '').replace(/】$/, '');
  check('postal-code file page: the link names a file', fileName.length > 0 && linkText === `【${fileName}】`, linkText);
  const href = await link.getAttribute('href');
  check('postal-code file page: the link leads to the served folder', href.endsWith(`/${encodeURIComponent(fileName)}`), href);
  await shot(page, '07-postal-code-file');

  // The person clicks the link and gets the file.
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const saved = path.join(out, 'download', download.suggestedFilename());
  await download.saveAs(saved);
  check('postal-code file: downloaded under its name', download.suggestedFilename() === fileName,
    download.suggestedFilename());
  const bytes = fs.readFileSync(saved);
  check('postal-code file: has lines', bytes.length > 0 && bytes.includes(Buffer.from('\r\n')), `${bytes.length} bytes`);
  let csvOk = true;
  try {
    sjis.decode(bytes);
  } catch (e) {
    csvOk = false;
  }
  check('postal-code file: Shift_JIS', csvOk);
  console.log(`site_walk: downloaded ${saved}`);

  // Menu, logoff, back to the start page.
  r = await submit(page, 'input[value="メニュー"]');
  await checkPage(page, r, 'menu before logoff', ['【ﾒﾝﾊﾞｰﾒﾆｭｰ】']);
  r = await submit(page, 'input[value="ログオフ"]');
  await checkPage(page, r, 'logged off', ['お疲れ様でした。', '【ﾒﾝﾊﾞｰﾒﾆｭｰ】']);
  await checkImage(page, 'logged off', '/menuVonk.gif');
  await shot(page, '08-logged-off');
  r = await submit(page, 'input[value="戻る"]');
  check('logged off: back leads to the start page', new URL(page.url()).pathname === '/topMenu.html');

  // After logoff the member pages are refused: the logon page with a note.
  r = await postForm(page, [['userid', user], ['nextcgi', 'detailmember']]);
  await checkPage(page, r, 'after logoff', [sessionNote, '【ﾋﾞｼﾞﾀｰﾒﾆｭｰ】']);
  check('after logoff: no member list', !(await bodyText(page)).includes('メンバー選択'));
  await shot(page, '09-after-logoff');
  // Its form logs on again.
  check('after logoff: the user id is offered again', (await page.inputValue('#userid')) === user);
  await page.fill('#passwd', password);
  r = await submit(page, '#B1');
  await checkPage(page, r, 'logon again from the note', ['【ﾒﾝﾊﾞｰﾒﾆｭｰ】']);

  // A member that does not exist: the application function fails, the
  // gateway shows its waiting-room page, whose button leads through the
  // first-page program back to the start page.
  r = await postForm(page, [['userid', user], ['memberid', 'NOSUCH'], ['nextcgi', 'getmemberinf']]);
  await checkPage(page, r, 'waiting room', ['<TITLE>ZEL WAITING ROOM</TITLE>', 'サーバー内でエラーが発生しました。']);
  await shot(page, '10-waiting-room');
  r = await submit(page, 'input[value="戻る"]');
  check('waiting room: back leads through the first page to the start page',
    new URL(page.url()).pathname === '/topMenu.html' && (await page.title()) === 'TOP MENU', page.url());

  // Another browser (no cookie) that posts the logged-on user's id gets the
  // logon page, for the member list, a member's details and the file alike.
  await page.context().clearCookies();
  for (const [what, fields] of [
    ['member list', [['userid', user], ['nextcgi', 'detailmember']]],
    ['member detail', [['userid', 'zzz'], ['memberid', 'M0001'], ['nextcgi', 'getmemberinf']]],
    ['postal-code file', [['userid', user], ['nextcgi', 'zipdown']]],
  ]) {
    r = await postForm(page, fields);
    await checkPage(page, r, `another browser, ${what}`, [sessionNote]);
    const text = await bodyText(page);
    check(`another browser, ${what}: nothing of the member data`,
      !text.includes('電話番号') && !text.includes('メンバー選択') && !text.includes('.csv'));
  }
  await shot(page, '11-another-browser');

  // A user id the site refuses: the logon page says what to correct.
  await page.goto(`${site}/topMenu.html`);
  await page.evaluate(() => document.getElementById('userid').removeAttribute('maxlength'));
  await page.fill('#userid', 'a,b');
  await page.fill('#passwd', password);
  r = await submit(page, '#B1');
  await checkPage(page, r, 'user id with a comma', ['ユーザーIDにカンマ(,)は使えません。']);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-e2e-profile-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    timeout: 60000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(30000);
  page.on('pageerror', (e) => check('no script error on the pages', false, String(e)));
  page.on('console', (m) => {
    if (m.text().includes('Content Security Policy')) check('nothing of the pages refused by their policy', false, m.text());
  });
  await walk(page);
} catch (e) {
  check('the walk ran to its end', false, e.stack || String(e));
} finally {
  if (context) await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(`site_walk: screenshots in ${out}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
