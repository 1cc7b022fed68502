// The peer-account check that every accepted connection pays, beside the
// connection it guards (connect, accept, one byte each way, close): the
// check must stay a small fraction of the latter.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plat_net.h"
#include "plat_peer.h"

namespace {

struct Listener {
  Listener() {
    (void)plat::tcpSocket(sock);
    (void)plat::bindLoopback(sock, 0);
    (void)plat::listenOn(sock, 64);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  plat::Fd sock;
  uint16_t port = 0;
};

void roundTrip(const Listener& l) {
  plat::Fd client, server;
  (void)plat::connectWithRetry(l.port, 0, 0, client);
  (void)plat::acceptOn(l.sock, server);
  char b = 'x';
  (void)plat::sendAll(client.get(), &b, 1);
  (void)plat::receiveAll(server.get(), &b, 1);
  (void)plat::sendAll(server.get(), &b, 1);
  (void)plat::receiveAll(client.get(), &b, 1);
}

void BM_ConnectionRoundTrip(benchmark::State& state) {
  Listener l;
  for (auto _ : state) roundTrip(l);
}
BENCHMARK(BM_ConnectionRoundTrip);

void BM_PeerCheck(benchmark::State& state) {
  Listener l;
  plat::Fd client, server;
  (void)plat::connectWithRetry(l.port, 0, 0, client);
  (void)plat::acceptOn(l.sock, server);
  for (auto _ : state) {
    uid_t u;
    benchmark::DoNotOptimize(plat::tcpPeerUid(server, u));
  }
}
BENCHMARK(BM_PeerCheck);

void BM_PeerCheckFromProc(benchmark::State& state) {
  Listener l;
  plat::Fd client, server;
  (void)plat::connectWithRetry(l.port, 0, 0, client);
  (void)plat::acceptOn(l.sock, server);
  for (auto _ : state) {
    uid_t u;
    benchmark::DoNotOptimize(plat::tcpPeerUidFromProc(server, u));
  }
}
BENCHMARK(BM_PeerCheckFromProc);

}  // namespace
