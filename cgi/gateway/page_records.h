// A request process's answer to the web server: the page as FastCGI records,
// framed as libfcgi frames a responder's output in the FastCGI process, so
// the web server gets the same bytes whichever of the two answers: STDOUT
// records of at most 8184 bytes of content, each padded to a multiple of 8,
// the empty STDOUT record, END_REQUEST (application status 0, request
// complete); all in one gathered send where the socket takes it.
#ifndef ZEL_CGI_GATEWAY_PAGE_RECORDS_H
#define ZEL_CGI_GATEWAY_PAGE_RECORDS_H

#include <cstdint>
#include <string_view>

namespace zel::gateway {

// libfcgi's output buffer (8 KiB) less a record header.
constexpr size_t kStdoutRecordContent = 8192 - 8;

// False when the web server's connection fails (it has gone).
[[nodiscard]] bool sendPageRecords(int connection, uint16_t requestId, std::string_view page);

}  // namespace zel::gateway

#endif
