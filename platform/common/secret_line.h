// One line of standard input of at most `max` bytes, for plat_secret on
// every system. Internal to the platform layer.
#ifndef ZEL_PLATFORM_COMMON_SECRET_LINE_H
#define ZEL_PLATFORM_COMMON_SECRET_LINE_H

#include <cstddef>
#include <string>

namespace plat {

// Reads through stdio up to the line end (dropped, with a CR before it).
// False at end of input before any byte, or when the line is longer than
// max (the rest of the line is consumed); out is wiped then.
bool readBoundedLine(size_t max, std::string& out);

}  // namespace plat

#endif
