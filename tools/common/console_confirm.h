// The confirmation question of the admin tools, asked on the console.
#ifndef ZEL_TOOLS_COMMON_CONSOLE_CONFIRM_H
#define ZEL_TOOLS_COMMON_CONSOLE_CONFIRM_H

namespace zel::tools {

// The answers keep the codes of the dialog buttons they stand for.
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// Prints "caption: text (y/n) " to standard error and reads one line from
// standard input: "y" or "yes" (any case) is Yes, anything else, or the end
// of the input, is No.
[[nodiscard]] int askYesNo(const char* caption, const char* text);

}  // namespace zel::tools

#endif
