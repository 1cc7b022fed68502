// Where the database runs on another host (ZEL_CSV_ADDRESS names this
// node's address), every new database session is told where this node's
// CSV receiver is and a fresh key, which the worker registers with the
// receiver (zel_csvnode.h), so the files its procedures write land on this
// node. Every session is also told the account the receiver must listen as.
#ifndef ZEL_SERVERS_JOBSESSION_CSV_NODE_H
#define ZEL_SERVERS_JOBSESSION_CSV_NODE_H

#include <string>

namespace zel::jobsession {

class CsvNode {
 public:
  explicit CsvNode(int index) : index_(index) {}

  // `address`: the node's address from the environment (may be null);
  // empty or loopback means the database is on this host.
  void configure(const std::string& root, const char* address);

  // Tells the database session just opened. A failure is logged; the
  // session still serves, only its CSV files cannot be written.
  void tellSession();

 private:
  int index_;
  std::string root_;
  std::string receiver_;  // "<address>:<port>", or empty
};

}  // namespace zel::jobsession

#endif
