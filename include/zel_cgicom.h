// The CGI common functions: form item lookup, field cutting and the request
// call to the client-interface server. libzelCgiCom exports all of them; the
// CGI gateway carries cutString and searchItem itself (same code) and exports
// them to the application libraries it loads.
#ifndef ZEL_INCLUDE_ZEL_CGICOM_H
#define ZEL_INCLUDE_ZEL_CGICOM_H

#include "zel_export.h"
#include "zel_form.h"

// Value of the first of `count` items whose name equals `name` exactly (byte
// comparison, case-sensitive); a pointer into the caller's array, or null.
ZEL_EXPORT const char* searchItem(const char* name, const zel::FormItem* items, int count) ZEL_NOEXCEPT;

// Cuts the next field of `source` at `separator` into `destination` (capacity
// bytes, terminator included) and advances *position past the separator.
// `end` is the last position that may be examined; callers pass the length
// of the source, so its terminator is examined and a field that runs to the
// end of the text takes at most capacity - 2 characters, after which
// *position is length + 1 and further calls give an empty field with 0.
// Returns 0, or -1 when the field did not fit (destination then holds
// capacity characters without a terminator) or capacity is not positive
// (nothing is touched).
ZEL_EXPORT int cutString(const char* source, char* destination, char separator, int capacity, int end,
                         int* position) ZEL_NOEXCEPT;

// How long procCmd waits for the back end in all (connecting and the
// reply), in seconds: ZEL_CGI_BACKEND_WAIT (1 to 300), else 60. A request
// that gets no reply by then fails as for an error answer: no CGI program
// waits for ever on a server that holds its request.
constexpr int kCgiBackendWaitDefaultS = 60;
constexpr int kCgiBackendWaitMaxS = 300;

// Sends one job request text ("procedure,request message") to zelEscort and
// waits for the reply. 0: *reply holds a zero-terminated heap copy of the
// reply payload, owned by the caller (release it with releaseReplyText);
// 1: no connection after 11 attempts 500 ms apart (fewer when the wait
// above runs out first); 2: busy: the server had no worker free for the
// request within its own wait and never ran it (ask again later; the
// answer may come up to kProcCmdBusyGraceS after the wait above); -1: any
// other failure, a reply that did not come within the wait included. On
// failure *reply is left untouched.
constexpr int kProcCmdBusy = 2;
constexpr int kProcCmdBusyGraceS = 1;
ZEL_EXPORT int procCmd(const char* request, char** reply) ZEL_NOEXCEPT;

// How many busy answers (result 2) procCmd has had in this process. The
// gateway reads it around an application call: a call that failed after a
// busy answer gets HTTP 503 and the waiting-room page, and no retry.
ZEL_EXPORT int procCmdBusyAnswers(void) ZEL_NOEXCEPT;
constexpr char kProcCmdBusyAnswersSymbol[] = "procCmdBusyAnswers";
// The gateway programs' own note of a busy answer, exported by them: procCmd
// calls it on every busy answer where the program that loaded its module
// has it (a weak reference, null elsewhere; on Windows, which has no weak
// references across modules, the program's own export). So the gateway learns of the
// answer however the module was linked, also where procCmd is linked into
// the module and hidden there, and the module itself does nothing for it.
ZEL_EXPORT void zelGatewayNoteBusy(void) ZEL_NOEXCEPT;
// The gateway programs' word that this process serves many requests (the
// FastCGI request process): nonzero there, and procCmd then keeps its
// connection to zelEscort from call to call. Found like zelGatewayNoteBusy;
// without it every call is one-shot.
ZEL_EXPORT int zelGatewayKeepsConnection(void) ZEL_NOEXCEPT;
// Retry-After of that answer, in seconds.
constexpr int kBusyRetryAfterS = 5;

// Releases a reply text that procCmd handed out, with the allocator that made
// it. A null pointer is ignored.
ZEL_EXPORT void releaseReplyText(char* reply) ZEL_NOEXCEPT;

#endif
