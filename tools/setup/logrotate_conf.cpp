#include "logrotate_conf.h"

#include <cstdio>
#include <cstdlib>

#include "logrotate_place.h"
#include "plat_file.h"
#include "plat_folder.h"

namespace zel::setup {

namespace {

// The shipped template is a few hundred bytes.
constexpr size_t kTemplateMax = 64 * 1024;

// What a quoted logrotate path or the postrotate shell line cannot carry.
bool plain(const std::string& s) { return s.find_first_of("\"$`\\\n\r") == std::string::npos; }

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size()) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

bool makeLogrotateText(const std::string& templ, const std::string& root, const std::string& user,
                       const std::string& group, std::string& out) {
  if (templ.empty() || !plain(root) || !plain(user) || !plain(group)) return false;
  if (user.find_first_of(" \t") != std::string::npos || group.find_first_of(" \t") != std::string::npos) return false;
  std::string account;
  if (!user.empty()) {
    const std::string g = group.empty() ? user : group;
    account = "    create 0640 " + user + " " + g + "\n    su " + user + " " + g + "\n";
  } else {
    account = "    create 0640\n";
  }
  out = templ;
  replaceAll(out, "@ACCOUNT@", account);
  replaceAll(out, "@ROOT@", root);
  return true;
}

void installLogrotate(const std::string& root, const std::string& user, const std::string& group) {
  const std::string dir = zel::tools::logrotateDir();
  if (plat::pathKind(dir, plat::Links::kFollow) != plat::PathKind::kFolder) return;
  std::string templ;
  std::string text;
  const std::string target = zel::tools::logrotateFileFor(root);
  // The exact mode: logrotate ignores a configuration others may write.
  bool ok = plat::readFileBounded(root + "/" + kLogrotateTemplate, kTemplateMax, templ) &&
            makeLogrotateText(templ, root, user, group, text) && plat::replaceFileWhole(target, text, 0644);
  if (ok) {
    std::fprintf(stderr, "ログローテーションを%sに設定しました。\n", target.c_str());
    // This root's entry in the shared file of an earlier setup would rotate
    // the same logs twice.
    const std::string shared = zel::tools::sharedLogrotateFileOf(root);
    if (!shared.empty() && !plat::removeFile(shared)) {
      std::fprintf(stderr, "%sを削除できませんでした。\n", shared.c_str());
    }
  } else {
    std::fprintf(stderr, "ログローテーションを%sに設定できませんでした。\n", target.c_str());
  }
}

}  // namespace zel::setup
