// A client's connection as the reception hands it to a session: its first
// message read (whole, or as far as it came before it failed), and the
// account at the other end.
#ifndef ZEL_SERVERS_ESCORT_ARRIVAL_H
#define ZEL_SERVERS_ESCORT_ARRIVAL_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "admission.h"
#include "plat_fd.h"
#include "zel_message.h"

namespace zel::escort {

struct Arrival {
  enum class Read {
    kWhole,          // header and (for the commands that carry one) payload
    kHeaderFailed,   // closed, broken or the deadline passed within the header
    kPayloadFailed,  // the same within the payload
  };
  plat::Fd client;
  char header[zel::kHeaderSize] = {};
  std::unique_ptr<char[]> payload;  // `payloadLength` bytes, when read
  size_t payloadLength = 0;
  Read read = Read::kWhole;
  zel::access::Peer peer;    // looked up at the accept
  zel::access::Place place;  // one of the account's connections on the port, until the close
  int64_t acceptedMs = 0;    // plat::monotonicMs() at the accept: a job request's wait begins here
};

}  // namespace zel::escort

#endif
