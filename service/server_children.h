// The four server processes zelServer starts, and the stop sequence that
// asks each of them to finish over its port.
#ifndef ZEL_SERVICE_SERVER_CHILDREN_H
#define ZEL_SERVICE_SERVER_CHILDREN_H

#include <string>

namespace zelserver {

// Order 1 and 2: system log receiver, CSV file receiver.
void startReceivers(const std::string& root);
// Order 3 and 4: client-interface server ("ESCORT"), application log receiver.
void startEscortAndAplLog(const std::string& root);

// FINISH__ to 10012 and 10011, 99999___ to 10013, the STOP line and the stop
// record to the system log, each a second apart. A send that fails is
// logged by the sender and the sequence goes on.
void runStopSequence();

}  // namespace zelserver

#endif
