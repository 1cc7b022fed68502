// zelEscort: the client-interface server. Started by zelServer with the one
// argument "ESCORT"; ends with status 0 in every case.
#include "server.h"

int main(int argc, char** argv) {
  // A local, not a static: once sessions run, the server ends with exit()
  // from inside run(), which leaves this frame (and what the sessions use)
  // in place; run() returns only before the first session starts.
  zel::escort::Server server;
  return server.run(argc, argv);
}
