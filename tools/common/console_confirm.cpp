/*
 * Asks on standard error, which keeps the question out of redirected output, then compares one
 * trimmed, lower-cased input line.
 */
#include "console_confirm.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace zel::tools {

int askYesNo(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s (y/n) ", caption, text);
  std::fflush(stderr);
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    // Characters past 16 are read but dropped, so an overlong line leaves nothing for the next
    // question.
    if (line.size() < 16) line.push_back(static_cast<char>(std::tolower(c)));
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t start = line.find_first_not_of(' ');
  line = start == std::string::npos ? "" : line.substr(start);
  return (line == "y" || line == "yes") ? kAnswerYes : kAnswerNo;
}

}  // namespace zel::tools
