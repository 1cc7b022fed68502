// zelEscort: the client-interface server. Started by zelServer with the one
// argument "ESCORT"; ends with status 0 after the stop, 1 when it cannot
// start.
//
// Plan: main starts and stops the process; the server (server.h) is the
// listener and its reception loop; a session (session.h) is one client's
// command. Every part is made here and handed to whoever uses it.
#include <cstring>
#include <string>

#include "access_policy.h"
#include "admission.h"
#include "escort_config.h"
#include "escort_log.h"
#include "escort_settings.h"
#include "plat_path.h"
#include "plat_proccheck.h"
#include "queue.h"
#include "server.h"
#include "session_parts.h"
#include "session_table.h"
#include "startup.h"
#include "worker_notes.h"
#include "zel_exit.h"
#include "zel_limits.h"

namespace escort = zel::escort;

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], escort::kEscortArgument) != 0) return zel::kExitStartFailed;
  if (!plat::serverProcessRunning()) return zel::kExitStartFailed;
  std::string root;
  if (!plat::installRoot(root) || root.empty() || root.size() > zel::kHomePathMax) return zel::kExitStartFailed;

  // Locals, not statics: once sessions run, the process ends with exit()
  // (endProcess), which leaves this frame, and so all the sessions use, in
  // place.
  escort::EscortLog log;
  escort::openLog(log, root);
  zel::access::Policy policy;
  escort::loadPolicy(policy, root, log);
  zel::access::Gate gate(policy, zel::kPortEscort, zel::access::UnknownPeerLine::kWithError);
  const escort::Settings settings = escort::readSettings();
  escort::SessionTable table;
  escort::WorkerNotes workerNotes;
  zel::shmq::Queue queue;
  escort::Server server(log, table, gate, settings);

  if (!server.open()) return zel::kExitStartFailed;
  if (!escort::createQueueAndObjects(root, queue, table, log)) return zel::kExitStartFailed;
  const escort::SessionParts parts{log,  table,   queue, workerNotes, server.clientWatch(), server.listener(),
                                   gate, settings};
  if (!escort::startSessionThreads(parts)) return zel::kExitStartFailed;
  escort::startDispatcher(root, log);
  server.serve();
  escort::endProcess(table, queue, log);
}
