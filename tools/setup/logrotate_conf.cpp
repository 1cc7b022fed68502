#include "logrotate_conf.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>


namespace zelsetup {

namespace {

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
  const char* setting = std::getenv(kEnvLogrotateDir);
  const std::string dir = setting != nullptr && *setting != '\0' ? setting : kDefaultLogrotateDir;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::ifstream in(root + "/" + kLogrotateTemplate, std::ios::binary);
  std::stringstream templ;
  templ << in.rdbuf();
  std::string text;
  const std::string target = dir + "/zelServer";
  bool ok = makeLogrotateText(templ.str(), root, user, group, text);
  if (ok) {
    const std::string tmp = target + ".part";
    std::ofstream outFile(tmp, std::ios::binary | std::ios::trunc);
    outFile << text;
    ok = static_cast<bool>(outFile.flush());
    outFile.close();
    // logrotate ignores a configuration others may write.
    ok = ok && ::chmod(tmp.c_str(), 0644) == 0 && std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
  }
  if (ok) {
    std::fprintf(stderr, "ログローテーションを%sに設定しました。\n", target.c_str());
  } else {
    std::fprintf(stderr, "ログローテーションを%sに設定できませんでした。\n", target.c_str());
  }
}

}  // namespace zelsetup
