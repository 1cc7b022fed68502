// The one place where libpq result statuses become library codes.
#ifndef ZEL_LIBS_OCICOM_PG_STATUS_H
#define ZEL_LIBS_OCICOM_PG_STATUS_H

#include <libpq-fe.h>

#include "zel_ocicom.h"

namespace zel::ocicom {

// Codes below 0 fail; 0 success; 1 "no data" and 9 "success with a
// warning" count as success too.
constexpr int kCodeNoData = 1;
constexpr int kCodeWarning = 9;

// `res` may be null (libpq could not even send the statement: no session,
// connection lost, out of memory). `warned`: the server sent a WARNING
// notice while the statement ran.
inline int mapResult(const PGresult* res, bool warned) {
  if (res == nullptr) return zel::kOciNoResult;
  switch (PQresultStatus(res)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_SINGLE_TUPLE:
      return warned ? kCodeWarning : zel::kOciOk;
    case PGRES_NONFATAL_ERROR:
      return kCodeWarning;
    case PGRES_EMPTY_QUERY:
      return kCodeNoData;
    case PGRES_FATAL_ERROR:
    case PGRES_BAD_RESPONSE:
      return zel::kOciError;
    case PGRES_COPY_IN:
      return zel::kOciNeedData;
    case PGRES_PIPELINE_SYNC:
    case PGRES_PIPELINE_ABORTED:
      return zel::kOciBusy;
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      return zel::kOciContinue;
    default:
      return zel::kOciOther;
  }
}

}  // namespace zel::ocicom

#endif
