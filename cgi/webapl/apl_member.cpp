// The member list and the member detail page.
#include <array>
#include <cstring>

#include "apl_call.h"
#include "apl_functions.h"
#include "apl_reply.h"
#include "zel_cgicom.h"
#include "zel_logtext_webapl.h"
#include "zel_sockcom.h"

namespace zel::webapl {

namespace {

namespace logtext = zel::logtext::webapl;

// The cut failures of the list and of the record, under the names they have
// always carried.
constexpr zel::Logger kSelMemberLog{"selMember"};
constexpr zel::Logger kDetailBodyLog{"putDetailBody"};

constexpr int kListLineSize = 2048;
constexpr int kListFieldSize = 256;

// Moves pos past the next `sep` (or to the end) after a field that did not
// fit: the rest of an overlong field must not pass for the next one.
void skipPast(const char* text, int len, char sep, int& pos) {
  while (pos < len && text[pos] != sep) ++pos;
  if (pos <= len) ++pos;
}

// One member line: the id fills the option's value and text, the name
// follows a tab; further fields are not read. A line whose id does not fit
// gives no option (a cut id would fetch another member); a name that does
// not fit is shown empty.
void memberOption(Page& p, const char* line) {
  const int len = static_cast<int>(std::strlen(line));
  std::array<char, kListFieldSize> field{};
  bool haveId = false;
  for (int pos = 0; pos < len;) {
    if (cutString(line, field.data(), ',', kListFieldSize, len, &pos) != 0) {
      kSelMemberLog.line(logtext::kMemberFieldCut);
      if (!haveId) return;
      break;
    }
    if (!haveId) {
      p.raw("<OPTION value=\"").value(field.data()).raw("\">").value(field.data()).raw("\t");
      haveId = true;
      continue;
    }
    p.value(field.data());
    return;
  }
}

void memberOptions(Page& p, const char* body) {
  const int len = static_cast<int>(std::strlen(body));
  std::array<char, kListLineSize> line{};
  for (int pos = 0; pos < len;) {
    if (cutString(body, line.data(), '\n', kListLineSize, len, &pos) != 0) {
      kSelMemberLog.line(logtext::kMemberCut);
      skipPast(body, len, '\n', pos);
      continue;
    }
    memberOption(p, line.data());
  }
}

void memberListPage(AplCall& call, Page& p, const char* body) {
  p.head(BodyTag::kLineFeed);
  p.raw("<img src=\"").site("/welcomeVonk.gif").raw("\" alt=\"項目の表示・編集を行います。\"><br>\n");
  p.raw("<B>【ﾒﾝﾊﾞｰ画面】</B><br>");
  p.raw("<SELECT id=\"memberlist\" onchange=\"chgSelMemberList(id,form1)\">\n");
  p.raw("<OPTION value=\"guide\">メンバー選択\t");
  memberOptions(p, body);
  p.raw("</SELECT>\n");
  p.raw("<form method=\"POST\" action=\"").raw(kGatewayPath).raw("\" id=\"form1\">\n");
  p.raw("<input type=\"hidden\" value=\"").value(call.userId()).raw("\" name=\"userid\">\n");
  p.raw("<input type=\"hidden\" value=\"init\" name=\"memberid\">\n");
  p.raw("<input type=\"hidden\" value=\"getmemberinf\"   name=\"nextcgi\">\n");
  p.raw("<input type=\"submit\" value=\"照会\" id=\"B1\" disabled=\"disabled\">\n");
  p.raw("</form>\n");
  p.menuButton(call.userId());
  p.end();
}

// The member record: eight fields, capacities with the terminator.
enum Field { kName, kReading, kPhone, kMobile, kPostal, kIntro, kAddress, kGroup, kFieldCount };
struct FieldLayout {
  char separator;
  int capacity;
};
constexpr std::array<FieldLayout, kFieldCount> kRecord{
    {{',', 31}, {',', 31}, {',', 11}, {',', 12}, {',', 8}, {',', 101}, {',', 87}, {'\n', 31}}};
constexpr int kRecordFieldMax = 101;

using MemberRecord = std::array<std::array<char, kRecordFieldMax>, kFieldCount>;

// A field that does not fit is shown empty, and the cut goes on after its
// separator so that the fields behind it stay in their places.
void cutRecord(const char* body, MemberRecord& rec) {
  const int len = static_cast<int>(std::strlen(body));
  int pos = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    char* dst = rec[f].data();
    if (cutString(body, dst, kRecord[f].separator, kRecord[f].capacity, len, &pos) != 0) {
      kDetailBodyLog.line(logtext::kMemberCut);
      std::memset(dst, 0, rec[f].size());
      skipPast(body, len, kRecord[f].separator, pos);
    }
  }
}

void memberDetailPage(AplCall& call, Page& p, const std::string& memberId, const char* body) {
  p.headStart();
  MemberRecord rec{};
  cutRecord(body, rec);
  p.body(BodyTag::kNoLineFeed);
  p.raw("<img src=\"").site("/welcomeVonk.gif").raw("\" alt=\"項目の表示・編集を行います。\"><br>\n");
  p.raw("<B>【ﾒﾝﾊﾞｰ画面】</B><br>");
  p.raw("<TT>\n");
  p.raw("ﾒﾝﾊﾞｰID ：[").value(memberId).raw("]<br>\n");
  p.raw("氏　　名：[<RUBY>").value(rec[kName].data()).raw("<RP>(</RP><RT>").value(rec[kReading].data());
  p.raw("</RT><RP>)</RP></RUBY>]<br>\n");
  p.raw("電話番号：[").value(rec[kPhone].data()).raw("]<br>\n");
  p.raw("携帯番号：[").value(rec[kMobile].data()).raw("]<br>\n");
  p.raw("郵便番号：[").value(rec[kPostal].data()).raw("]<br>\n");
  p.raw("住　　所：[").value(rec[kAddress].data()).raw("]<br>\n");
  p.raw("紹　　介：[").value(rec[kIntro].data()).raw("]<br>\n");
  p.raw("所　　属：[").value(rec[kGroup].data()).raw("]<br>\n");
  p.raw("</TT>\n");
  p.menuButton(call.userId());
  p.end();
}

}  // namespace

}  // namespace zel::webapl

using zel::webapl::AplCall;

int zel::webapl::memberDetail(const zel::FormItem* items, int count) {
  AplCall call("memberDetail", items, count);
  return call.userPage("procGetMemberList",
                       [&](const char* body) { zel::webapl::memberListPage(call, call.page(), body); });
}

int zel::webapl::getMemberInf(const zel::FormItem* items, int count) {
  AplCall call("getMemberInf", items, count);
  std::string memberId;
  if (!call.readUserId() || !call.readSecondItem("memberid", zel::webapl::kMemberIdMax, memberId)) return call.reject();
  if (!call.requestInSession("procGetMemberInf", memberId)) return call.fail();
  call.log(zel::logtext::webapl::kCallReplyLength, "ocidb_callProc", "procGetMemberInf",
           zel::webapl::ReplyView(call.reply()).length());
  if (call.sessionRefused()) return call.logonAgain();
  if (!call.replySucceeded()) return call.fail();
  zel::webapl::memberDetailPage(call, call.page(), memberId, zel::webapl::ReplyView(call.reply()).body());
  return call.finish();
}
