// zelGetCsvFile: writes the CSV files that stored procedures send through
// zelRpcCom. Listens on 127.0.0.1 port 10011, serves one connection (one
// file) at a time: "OPENCSV_" path, "PUTCSV__" line..., "CLOSECSV"; a
// "FINISH__" stops it. Any broken read stops it too: a sender that vanished
// mid-file leaves no way to tell where its file ends.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "csv_file.h"
#include "plat_error.h"
#include "plat_net.h"
#include "plat_path.h"
#include "zel_logrecord.h"
#include "zel_message.h"
#include "zel_rpccom.h"
#include "zel_sockcom.h"

namespace {

constexpr char kLogName[] = "zelGetCsvFile";
// Longest part of a sender's path quoted in a log record.
constexpr int kLoggedPathMax = 512;

void logText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  zel::logWriteV(kLogName, fmt, ap);
  va_end(ap);
}

class Receiver {
 public:
  explicit Receiver(std::string folder) : file_(std::move(folder)) {}
  // Runs until a stop; every way out is logged.
  void run();

 private:
  bool setUp();
  // One message on the current connection; false: stop.
  bool serveMessage();
  // Reads the payload that `length` announces into buffer_; false (after
  // logging `failure`) when it is too long for the buffer or cannot be read.
  bool readPayload(const zel::MessageHeader& h, const char* failure, size_t& n);
  void openFile(size_t n);
  void putLine(size_t n);
  void closeFile();

  zelcsv::CsvFile file_;
  plat::Fd listener_;
  plat::Fd conn_;
  bool connected_ = false;
  std::array<char, zel::kMessageBufSize> buffer_{};
};

bool Receiver::setUp() {
  if (!plat::tcpSocket(listener_)) {
    logText("socket() NG[%d]", plat::lastError());
    return false;
  }
  if (!plat::bindLoopback(listener_, zel::kPortCsv)) {
    logText("bind() NG[%d]", plat::lastError());
    return false;
  }
  return true;
}

void Receiver::run() {
  if (!setUp()) return;
  for (;;) {
    if (!connected_) {
      if (!plat::listenOn(listener_, zel::kCsvListenBacklog)) {
        logText("listen() NG[%d]", plat::lastError());
        return;
      }
      if (!plat::acceptOn(listener_, conn_)) {
        logText("accept() NG[%d]", plat::lastError());
        return;
      }
      connected_ = true;
    }
    if (!serveMessage()) {
      conn_.reset();
      return;
    }
  }
}

bool Receiver::serveMessage() {
  char raw[zel::kHeaderSize];
  if (plat::receiveAll(conn_.get(), raw, sizeof raw) != 0) {
    logText("msgReceive() NG1");
    return false;
  }
  zel::MessageHeader h;
  zel::parseHeader(raw, h);
  size_t n = 0;
  if (zel::isCommand(h, zel::kCmdFinish)) {
    logText("%s", zel::kLogStopText);
    return false;
  }
  if (zel::isCommand(h, zel::kCmdOpenCsv)) {
    if (!readPayload(h, "msgReceive() NG2", n)) return false;
    openFile(n);
  } else if (zel::isCommand(h, zel::kCmdPutCsv)) {
    if (!readPayload(h, "msgReceive() NG3", n)) return false;
    putLine(n);
  } else if (zel::isCommand(h, zel::kCmdCloseCsv)) {
    closeFile();
  }
  // Any other command: only its header is consumed.
  return true;
}

bool Receiver::readPayload(const zel::MessageHeader& h, const char* failure, size_t& n) {
  long length = zel::headerNumber(h.length);
  // Too long for the buffer: the rest of the stream cannot be framed any
  // more, so it counts as a failed read.
  if (length < 0 || static_cast<size_t>(length) > zel::kCsvReceivePayloadMax) {
    logText("%s", failure);
    return false;
  }
  n = static_cast<size_t>(length);
  std::memset(buffer_.data(), 0, n + 1);
  if (plat::receiveAll(conn_.get(), buffer_.data(), n) != 0) {
    logText("%s", failure);
    return false;
  }
  return true;
}

void Receiver::openFile(size_t n) {
  if (file_.isOpen()) {
    // The sender skipped "CLOSECSV"; its file ends here.
    file_.close();
    logText("OPENCSV_ while a file is open: previous file closed");
  }
  const char* path = buffer_.data();
  zelcsv::OpenResult r =
      std::strlen(path) == n ? file_.open(path) : zelcsv::OpenResult::kRefused;  // no zero byte inside
  if (r == zelcsv::OpenResult::kOpened) return;
  logText("openCsvFile() NG");
  if (r == zelcsv::OpenResult::kRefused) {
    logText("path not in the data folder[%.*s]", kLoggedPathMax, path);
  }
}

void Receiver::putLine(size_t n) {
  if (!file_.isOpen()) {
    logText("putCsvFile() NG");
    return;
  }
  if (!file_.appendLine(buffer_.data(), n)) {
    logText("putCsvFile() NG[%d]", plat::lastError());
  }
}

void Receiver::closeFile() {
  if (!file_.isOpen()) {
    logText("closeCsvFile() NG");
    return;
  }
  file_.close();
  conn_.reset();
  connected_ = false;
}

}  // namespace

int main() {
  logText("%s", zel::kLogStartText);
  std::string root;
  if (!plat::installRoot(root)) logText("ZEL_HOME NG: no CSV file can be written");
  Receiver receiver(zelcsv::dataFolder(root));
  receiver.run();
  return 0;
}
