// The worker's lines: system log, under the program's name, texts by id
// from the catalogue (zel_logtext.h); every line about the worker carries
// its index.
#ifndef ZEL_SERVERS_JOBSESSION_WORKER_LOG_H
#define ZEL_SERVERS_JOBSESSION_WORKER_LOG_H

#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::jobsession {

namespace logtext = zel::logtext;
// Not inline: the name it points to is each file's own constant.
constexpr zel::Logger kLog{zel::kJobSessionName};

}  // namespace zel::jobsession

#endif
