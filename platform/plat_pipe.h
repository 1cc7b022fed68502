// Job pipes: one Unix-domain SOCK_SEQPACKET connection per worker, bound at
// <root>/run/ZELP%03d. Each write arrives as one whole message (a
// message-type pipe); a closed peer reads as end of file and writes fail
// with EPIPE, the broken pipe. Every descriptor is close-on-exec, and no
// write raises SIGPIPE.
//
// Only peers of this user (or root) are accepted, which is what the default
// security of a named pipe grants its creator.
//
// Calls that fail leave the system error code in errno: EPIPE for
// a broken pipe, ETIMEDOUT for a time-out.
#ifndef ZEL_PLATFORM_PLAT_PIPE_H
#define ZEL_PLATFORM_PLAT_PIPE_H

#include <cstddef>
#include <string>

#include "plat_fd.h"

namespace plat {

enum class PipeResult { kOk, kBroken, kTimeout, kFailed };

// A time-out of -1 waits without limit.
constexpr int kPipeNoLimit = -1;

// Creates the listening end at `path`, creating its folder when missing. A
// file left by an earlier run whose owner is gone is replaced; a path that a
// live listener holds fails with EADDRINUSE.
[[nodiscard]] bool pipeListen(const std::string& path, Fd& out);
// Waits for a peer to connect. A peer of another user is turned away and the
// wait goes on until the time-out.
PipeResult pipeAccept(const Fd& listener, Fd& out, int timeoutMs);
// Connects to an existing listening end; does not wait for it to appear.
[[nodiscard]] bool pipeConnect(const std::string& path, Fd& out);

// Writes one message of 1 to n bytes, whole.
PipeResult pipeWrite(const Fd& pipe, const void* data, size_t n, int timeoutMs);
// Reads one message; a longer one is cut to cap bytes (the rest is lost).
// got is set on kOk. End of file (the peer is gone) gives kBroken.
PipeResult pipeRead(const Fd& pipe, void* buf, size_t cap, size_t& got, int timeoutMs);
// Waits until the peer has read everything written (or is gone).
PipeResult pipeFlush(const Fd& pipe, int timeoutMs);
// Ends the connection both ways while the descriptor stays open: a reader
// on either side (another thread of this process too) sees end of file.
void pipeBreak(const Fd& pipe);

// Removes the file of a listening end; a missing file is no failure.
void pipeRemove(const std::string& path);

}  // namespace plat

#endif
