#include "secret_line.h"

#include <cstdio>

namespace plat {

bool readBoundedLine(size_t max, std::string& out) {
  out.clear();
  bool any = false;
  bool tooLong = false;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (out.size() >= max) {
      tooLong = true;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  if (!any || tooLong) {
    out.assign(out.size(), '\0');
    out.clear();
    return false;
  }
  return true;
}

}  // namespace plat
