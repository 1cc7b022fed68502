// zelOciCom on libpq. All state is module-level: one process, one session,
// one thread at a time (every caller in the system is single-threaded
// while it uses the library).
#include <cstdlib>
#include <cstring>
#include <string>

#include <libpq-fe.h>

#include "job_request.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_time.h"
#include "plat_wait.h"
#include "pg_service.h"
#include "pg_status.h"
#include "zel_ocicom.h"

namespace {

constexpr char kDefaultClientEncoding[] = "SJIS";

struct Session {
  PGconn* conn = nullptr;
  int callWaitMs = zel::kOciCallWaitDefaultS * 1000;
  bool timedOut = false;  // the current call had no answer within callWaitMs
  // ocidb_setCancelWatch: while a call runs, a readable cancelFd asks
  // cancelWanted whether to cancel it.
  int cancelFd = -1;
  int (*cancelWanted)(void*) = nullptr;
  void* cancelArg = nullptr;
  bool warned = false;  // a WARNING arrived during the current statement
  char statement[zel::ocicom::kStatementBufSize] = {};
  // The last warning: kept for a debugger, never passed on.
  char info[zel::kOciErrorBufSize] = {};
};

Session gSession;

// Copies at most 511 bytes of `src` without its trailing line ends, never
// splitting a multibyte character of `encoding` (-1: unknown, bytes).
void copyText(char* dst, const char* src, int encoding) {
  if (dst == nullptr) return;
  if (src == nullptr) src = "";
  size_t len = std::strlen(src);
  while (len > 0 && (src[len - 1] == '\n' || src[len - 1] == '\r')) --len;
  size_t n = 0;
  while (n < len) {
    size_t step = encoding >= 0 ? static_cast<size_t>(PQmblen(src + n, encoding)) : 1;
    if (step == 0) step = 1;
    if (n + step > len || n + step > zel::kOciErrorBufSize - 1) break;
    n += step;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void clearText(char* dst) {
  if (dst != nullptr) dst[0] = '\0';
}

int clientEncoding() { return gSession.conn != nullptr ? PQclientEncoding(gSession.conn) : -1; }

// "ERROR:  message" as psql shows the first line; libpq's own message when
// the server sent none.
void copyResultError(char* dst, const PGresult* res) {
  const char* severity = res != nullptr ? PQresultErrorField(res, PG_DIAG_SEVERITY) : nullptr;
  const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (severity == nullptr || primary == nullptr) {
    const char* msg = res != nullptr ? PQresultErrorMessage(res) : "";
    copyText(dst, (msg != nullptr && msg[0] != '\0') ? msg : PQerrorMessage(gSession.conn), clientEncoding());
    return;
  }
  std::string text = std::string(severity) + ":  " + primary;
  copyText(dst, text.c_str(), clientEncoding());
}

void noticeReceiver(void*, const PGresult* res) {
  const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (sev != nullptr && std::strcmp(sev, "WARNING") == 0) {
    gSession.warned = true;
    copyText(gSession.info, PQresultErrorMessage(res), clientEncoding());
  }
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

struct ResultGuard {
  PGresult* res;
  ~ResultGuard() { PQclear(res); }
};

// The statement as PQexecParams runs it (the last result is kept), with a
// deadline, while the watch descriptor (if any) is watched too: a cancel
// that is wanted goes to the server once (PQcancel), and the call then ends
// with the server's error; its transaction is rolled back by the server.
// A server silent until the deadline may be frozen or cut off, where no
// cancel gets through either: the connection is shut down, the call ends
// without a result (timedOut) and the session reads as down.
PGresult* execWatched(const char* const* params) {
  gSession.timedOut = false;
  if (PQsendQueryParams(gSession.conn, gSession.statement, 1, nullptr, params, nullptr, nullptr, 0) == 0)
    return nullptr;
  const int64_t deadline = plat::monotonicMs() + gSession.callWaitMs;
  bool cancelSent = false;
  const int fds[2] = {PQsocket(gSession.conn), gSession.cancelFd};
  const int watched = gSession.cancelFd >= 0 ? 2 : 1;
  while (PQisBusy(gSession.conn) != 0) {
    const int64_t left = deadline - plat::monotonicMs();
    int ready = left > 0 ? plat::waitAnyReadable(fds, cancelSent ? 1 : watched, static_cast<int>(left)) : -1;
    if (ready == -1) {
      gSession.timedOut = true;
      plat::shutdownConnection(fds[0]);
      (void)PQconsumeInput(gSession.conn);  // reads the end: the status turns bad
      break;
    }
    if (ready == 1) {
      if (gSession.cancelWanted(gSession.cancelArg) != 0) {
        char errorText[256];
        if (PGcancel* cancel = PQgetCancel(gSession.conn)) {
          PQcancel(cancel, errorText, sizeof errorText);
          PQfreeCancel(cancel);
        }
        cancelSent = true;
      }
      continue;
    }
    // A failed wait leaves PQgetResult to wait in its own way.
    if (ready != 0 || PQconsumeInput(gSession.conn) == 0) break;
  }
  PGresult* last = nullptr;
  while (PGresult* res = PQgetResult(gSession.conn)) {
    PQclear(last);
    last = res;
    const ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
  }
  if (gSession.timedOut) {
    PQclear(last);
    return nullptr;
  }
  return last;
}

}  // namespace

ZEL_EXPORT int ocidb_setCancelWatch(int fd, int (*cancelWanted)(void*), void* arg) noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    if (fd >= 0 && cancelWanted == nullptr) return zel::kOciError;
    gSession.cancelFd = fd;
    gSession.cancelWanted = fd >= 0 ? cancelWanted : nullptr;
    gSession.cancelArg = arg;
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_begin(const char* connectId, const char* userName, const char* password, char* errText) noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    clearText(errText);
    if (gSession.conn != nullptr) {
      copyText(errText, "a session is already open; call ocidb_end first", -1);
      return zel::kOciError;
    }
    const char* enc = std::getenv("ZEL_PG_CLIENT_ENCODING");
    if (enc == nullptr || enc[0] == '\0') enc = kDefaultClientEncoding;
    const std::string id = orEmpty(connectId);
    // Keyword/value pairs, never a connection string: no value can add a
    // keyword. Empty values fall back to libpq's environment defaults.
    const std::string connectTimeout = std::to_string(
        plat::numberSetting("ZEL_PG_CONNECT_TIMEOUT", 1, zel::kOciCallWaitMaxS, zel::kOciConnectTimeoutDefaultS));
    const char* keywords[] = {zel::ocicom::serviceDefined(id) ? "service" : "dbname",
                              "user",
                              "password",
                              "client_encoding",
                              "fallback_application_name",
                              "connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              nullptr};
    const char* values[] = {id.c_str(),
                            orEmpty(userName),
                            orEmpty(password),
                            enc,
                            "zelOciCom",
                            connectTimeout.c_str(),
                            "1",
                            zel::kOciKeepalivesIdleS,
                            zel::kOciKeepalivesIntervalS,
                            zel::kOciKeepalivesCount,
                            zel::kOciTcpUserTimeoutMs,
                            nullptr};
    gSession.callWaitMs =
        plat::numberSetting("ZEL_PG_CALL_WAIT", 1, zel::kOciCallWaitMaxS, zel::kOciCallWaitDefaultS) * 1000;
    PGconn* conn = PQconnectdbParams(keywords, values, 0);
    if (conn == nullptr) return zel::kOciError;  // out of memory: no message to give
    if (PQstatus(conn) != CONNECTION_OK) {
      copyText(errText, PQerrorMessage(conn), -1);
      PQfinish(conn);
      return zel::kOciError;
    }
    PQsetNoticeReceiver(conn, noticeReceiver, nullptr);
    gSession.conn = conn;
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_callProc(const char* jobRequest, char* resultText, char* errText) noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    zel::ocicom::JobRequest req{};
    if (resultText == nullptr || !zel::ocicom::splitJobRequest(jobRequest, req)) {
      clearText(errText);
      return zel::kOciBadRequest;
    }
    // Refused rather than cut: a cut message would run the procedure on a
    // request nobody sent.
    if (std::strlen(req.message) > zel::kProcMessageMax) {
      clearText(errText);
      return zel::kOciTooLong;
    }
    if (gSession.conn == nullptr) {
      clearText(errText);
      return zel::kOciNoResult;
    }
    if (!zel::ocicom::buildCallStatement(req.name, gSession.statement, sizeof gSession.statement)) {
      clearText(errText);
      return zel::kOciBadRequest;
    }

    // The request message always travels as a parameter, in text form, its
    // type left to the procedure's first parameter.
    const char* params[1] = {req.message};
    gSession.warned = false;
    ResultGuard r{execWatched(params)};
    if (gSession.timedOut) {
      const std::string msg = "ERROR:  no answer from the database server within " +
                              std::to_string(gSession.callWaitMs / 1000) + " s; the session was closed";
      copyText(errText, msg.c_str(), -1);
      return zel::kOciError;
    }
    const int code = zel::ocicom::mapResult(r.res, gSession.warned);
    if (code < 0) {
      if (code == zel::kOciError) {
        copyResultError(errText, r.res);
      } else {
        clearText(errText);
      }
      return code;
    }

    // A procedure without the (reply, result) outputs is a call error, as a
    // wrong parameter list is in the database.
    if (r.res == nullptr || PQntuples(r.res) != 1 || PQnfields(r.res) != 2) {
      std::string msg = "ERROR:  procedure " + std::string(req.name) +
                        " does not return (reply message, result); parameters must be (IN varchar, INOUT varchar, "
                        "INOUT integer)";
      copyText(errText, msg.c_str(), -1);
      return zel::kOciError;
    }
    const size_t replyLen = PQgetisnull(r.res, 0, 0) ? 0 : static_cast<size_t>(PQgetlength(r.res, 0, 0));
    if (replyLen > zel::kProcMessageMax) {
      std::string msg = "ERROR:  reply message of " + std::string(req.name) + " has " + std::to_string(replyLen) +
                        " bytes, more than " + std::to_string(zel::kProcMessageMax);
      copyText(errText, msg.c_str(), -1);
      return zel::kOciError;
    }
    // A result left NULL counts as left at 0; anything but 0 is reduced to 1.
    bool success = true;
    if (!PQgetisnull(r.res, 0, 1)) {
      const char* v = PQgetvalue(r.res, 0, 1);
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      success = end != v && *end == '\0' && n == 0;
    }
    resultText[0] = success ? '0' : '1';
    if (replyLen > 0) std::memcpy(resultText + 1, PQgetvalue(r.res, 0, 0), replyLen);
    resultText[1 + replyLen] = '\0';
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_end() noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    if (gSession.conn != nullptr) {
      PQfinish(gSession.conn);
      gSession.conn = nullptr;
    }
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_sessionUp() noexcept {
  return zel::exportGuard(0, [&] {
    if (gSession.conn == nullptr || PQstatus(gSession.conn) != CONNECTION_OK) return 0;
    // libpq's socket is non-blocking: this never waits. A closed connection
    // reads as end of file and turns the status bad.
    PQconsumeInput(gSession.conn);
    return PQstatus(gSession.conn) == CONNECTION_OK ? 1 : 0;
  });
}

ZEL_EXPORT int ocidb_reconnect(char* errText) noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    clearText(errText);
    if (gSession.conn == nullptr) return zel::kOciError;
    // PQreset keeps the parameters of the first logon (password included), so
    // the caller need not keep them.
    PQreset(gSession.conn);
    if (PQstatus(gSession.conn) != CONNECTION_OK) {
      copyText(errText, PQerrorMessage(gSession.conn), -1);
      return zel::kOciError;
    }
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_setSessionValue(const char* name, const char* value, char* errText) noexcept {
  return zel::exportGuard(zel::kOciError, [&] {
    clearText(errText);
    if (gSession.conn == nullptr) return zel::kOciNoResult;
    const char* params[2] = {orEmpty(name), orEmpty(value)};
    ResultGuard r{
        PQexecParams(gSession.conn, "SELECT set_config($1, $2, false)", 2, nullptr, params, nullptr, nullptr, 0)};
    if (r.res == nullptr || PQresultStatus(r.res) != PGRES_TUPLES_OK) {
      copyResultError(errText, r.res);
      return zel::kOciError;
    }
    return zel::kOciOk;
  });
}

ZEL_EXPORT int ocidb_isService(const char* name) noexcept {
  return zel::exportGuard(0, [&] { return zel::ocicom::serviceDefined(orEmpty(name)) ? 1 : 0; });
}
