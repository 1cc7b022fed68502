// The peer-account check that every accepted connection pays, beside the
// part of a request that is only its TCP connection: connect, accept, a
// request message out (header and a logon text), a reply back, close. A
// whole request costs that and more (queue, dispatcher, worker, database),
// so the check's share of a request is at most its ratio to this baseline,
// which must stay below a tenth. Run it in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up && build-rel/bin/bench_peer_check_bench'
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

// Sizes of a logon request ("CGI_REQ_" header and its text) and its reply.
constexpr char kRequest[] = "CGI_REQ_000000250000000000000000procUserLogon,user1,pass1";
constexpr char kReply[] =
    "OK______000000110000000000000000"
    "00006OK0abc";

void roundTrip(const Listener& l) {
  plat::Fd client, server;
  (void)plat::connectWithRetry(l.port, 0, 0, client);
  (void)plat::acceptOn(l.sock, server);
  char in[sizeof kRequest];
  (void)plat::sendAll(client.get(), kRequest, sizeof kRequest - 1);
  (void)plat::receiveAll(server.get(), in, sizeof kRequest - 1);
  (void)plat::sendAll(server.get(), kReply, sizeof kReply - 1);
  (void)plat::receiveAll(client.get(), in, sizeof kReply - 1);
}

void BM_ConnectionRoundTrip(benchmark::State& state) {
  Listener l;
  for (auto _ : state) roundTrip(l);
}
BENCHMARK(BM_ConnectionRoundTrip);

// One lookup of the peer's account on an accepted connection, by `lookUp`.
void BM_PeerCheck(benchmark::State& state, bool (*lookUp)(const plat::Fd&, uid_t&)) {
  Listener l;
  plat::Fd client, server;
  (void)plat::connectWithRetry(l.port, 0, 0, client);
  (void)plat::acceptOn(l.sock, server);
  for (auto _ : state) {
    uid_t u;
    benchmark::DoNotOptimize(lookUp(server, u));
  }
}
BENCHMARK_CAPTURE(BM_PeerCheck, netlink, &plat::tcpPeerUid);
BENCHMARK_CAPTURE(BM_PeerCheck, proc, &plat::tcpPeerUidFromProc);

}  // namespace
