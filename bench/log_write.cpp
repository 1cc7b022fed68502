// bench-libs: zelSockCom
//
// ZelLogWrite records per second against the bare cost of its transport: a
// connect, one send of a record of the same size and a close, to the same
// in-process sink on the system log port. The ratio is the price of the
// library's own work (checks, time stamp, formatting, locking).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "plat_fd.h"
#include "plat_net.h"
#include "zel_limits.h"
#include "zel_sockcom.h"

namespace {

constexpr char kMessage[] = "msgReceive() NG1 session[042] a typical short log message";
constexpr size_t kRecordSize = zel::kLogLengthDigits + zel::kLogBodyOverhead + sizeof kMessage - 1;

// Accepts and drains one connection after the other, as the log receiver
// does. Each iteration waits until the sink has drained its connection: a
// writer that ran ahead would fill the listen queue, and Linux then drops
// handshakes, which costs a second each and measures nothing of ours.
class Sink {
 public:
  Sink() {
    if (!plat::tcpSocket(listener_) || !plat::bindLoopback(listener_, zel::kPortSystemLog) ||
        !plat::listenOn(listener_, 128)) {
      listener_.reset();
      return;
    }
    thread_ = std::thread([this] {
      char buf[4096];
      plat::Fd conn;
      while (plat::acceptOn(listener_, conn)) {
        while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
        }
        conn.reset();
        drained_.fetch_add(1, std::memory_order_release);
      }
    });
  }
  ~Sink() {
    if (thread_.joinable()) {
      plat::shutdownListener(listener_);
      thread_.join();
    }
  }
  bool ok() const { return listener_.valid(); }
  void waitDrained(long sent) const {
    while (drained_.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  long drained() const { return drained_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> drained_{0};
  plat::Fd listener_;
  std::thread thread_;
};

Sink& sink() {
  static Sink s;
  return s;
}

void BM_RawConnectSendClose(benchmark::State& state) {
  if (!sink().ok()) return state.SkipWithError("system log port is taken");
  const std::string record(kRecordSize, 'r');
  long sent = sink().drained();
  for (auto _ : state) {
    plat::Fd sock;
    if (plat::connectWithRetry(zel::kPortSystemLog, 0, 0, sock) != plat::ConnectResult::kConnected ||
        plat::sendAll(sock.get(), record.data(), record.size()) != 0) {
      return state.SkipWithError("send failed");
    }
    sock.reset();
    sink().waitDrained(++sent);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawConnectSendClose)->UseRealTime();

void BM_ZelLogWrite(benchmark::State& state) {
  if (!sink().ok()) return state.SkipWithError("system log port is taken");
  long sent = sink().drained();
  for (auto _ : state) {
    if (ZelLogWrite("benchmark", kMessage, 0) != 0) return state.SkipWithError("ZelLogWrite failed");
    sink().waitDrained(++sent);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZelLogWrite)->UseRealTime();

}  // namespace
