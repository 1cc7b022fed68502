// The argument checks of setup.
#ifndef ZEL_SETUP_ARGS_H
#define ZEL_SETUP_ARGS_H

namespace zelsetup {

// Each of the first three arguments has at most this many bytes.
constexpr int kArgMaxLength = 10;

// The failure text of the first check that fails, or nullptr when the four
// arguments (argv[1..4]) pass.
const char* checkArguments(int argc, const char* const* argv);

}  // namespace zelsetup

#endif
