// The lines every receiver writes about its access settings
// (zel_access.h): zelGetCsvFile, zelLogReceive/zelAplLog and zelEscort log a
// refused peer and the settings they could not use with these texts. Form:
// zel_logtext_table.h.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_ACCESS_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_ACCESS_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_ACCESS(X)                                                                    \
  X(kRefused, "refused uid[%u] port[%u] command[%s]",                                              \
    "a peer whose account may not use the command was cut off (one line per account and minute)")  \
  X(kRefusedUnknownPeer, "refused uid[unknown] port[%u] command[%s]",                              \
    "a peer whose account could not be looked up (sock_diag found no socket) was cut off")         \
  X(kRefusedUnknownPeerError, "refused uid[unknown] err[%d] port[%u] command[%s]",                 \
    "the same, zelEscort's form: with the errno of the failed sock_diag lookup")                   \
  X(kRefusedMore, "refused uid[%s] port[%u] more[%lu] within[%ds]",                                \
    "how many more refusals of an account and port followed the logged one within the interval")   \
  X(kRepeatedMore, "uid[%s] port[%u] more[%lu] within[%ds] like[%s]",                              \
    "how many more of a stranger's per-connection line (early close, bad header) were not logged") \
  X(kRootOwnerNG, "access NG[%d] root owner unknown",                                              \
    "the owner of the installation root could not be read (errno of stat); only root is served")   \
  X(kAccessFileWarning, "access file[%s] %s", "a line of conf/access.conf was bad or named no known account")

namespace zel::logtext::access {

ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_ACCESS)

}  // namespace zel::logtext::access

#endif
