// One sender's connection to zelGetCsvFile and the file it writes: one
// connection is one file, "OPENCSV_" path, "PUTCSV__" lines..., "CLOSECSV";
// a "FINISH__" stops the receiver.
//
// Every read has a deadline: a whole message within the read deadline, the
// first message within it from the connect, and the next header of an open
// file within kCsvIdleDeadlines read deadlines. A sender that misses one,
// closes without "CLOSECSV" or announces more than the buffer holds is
// dropped with one log record; its file keeps what was written. On the
// node's address the TLS handshake comes first, within the read deadline.
//
// Acknowledgements: "OPENCSV_" is answered with a header "OK______" (the
// file is open) or "NG_ERR__" (it is not), "CLOSECSV" with "OK______" when
// the file was open, every line of it was written and it closed, else
// "NG_ERR__". "PUTCSV__" is not answered; a failed line shows in the close's
// answer. The answer of the close is sent after the file is closed, so a
// sender that has read it may append to the same file on a new connection.
#ifndef ZEL_SERVERS_GETCSVFILE_SESSION_H
#define ZEL_SERVERS_GETCSVFILE_SESSION_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "admission.h"
#include "csv_file.h"
#include "plat_fd.h"
#include "tls_channel.h"
#include "zel_limits.h"
#include "zel_message.h"

namespace zel::csv {

class Server;

class Session {
 public:
  // `sender`: the account at the other end, looked up at the accept;
  // `nodeAddress`: accepted on the node's address, so served inside TLS.
  Session(Server& server, plat::Fd conn, const zel::access::Peer& sender, bool nodeAddress);
  // Serves the connection's messages until its file ends, it fails or the
  // stop; the connection closes with the session.
  void run();

 private:
  // The message part whose read failed; each has a line without and one
  // with the deadline that ran out.
  enum class ReadPart { kHeader, kPath, kLines };
  enum class Next { kGoOn, kEnd };

  [[nodiscard]] Next serveMessage(bool first);
  [[nodiscard]] bool admitted(const zel::MessageHeader& h, const char* raw);
  [[nodiscard]] bool readPayload(const zel::MessageHeader& h, ReadPart part, int64_t deadline, size_t& n);
  void openFile(size_t n);
  void putLine(size_t n);
  [[nodiscard]] Next closeFile();
  void logFailedRead(ReadPart part);
  void acknowledge(bool done);

  Server& server_;
  zel::tls::Channel conn_;
  CsvFile file_;
  std::array<char, zel::kMessageBufSize> buffer_{};
  zel::access::Peer sender_;
  bool lineFailed_ = false;  // a line of the open file was not written
  bool keyed_ = false;       // admitted by a worker's key on its "OPENCSV_"
  bool nodeAddress_ = false;
};

}  // namespace zel::csv

#endif
