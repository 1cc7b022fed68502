// Sizes and limits shared by every component. Each value says why it is what
// it is and whether it counts a terminator. No component repeats these numbers.
#ifndef ZEL_INCLUDE_ZEL_LIMITS_H
#define ZEL_INCLUDE_ZEL_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace zel {

// TCP ports, all on 127.0.0.1.
constexpr uint16_t kPortSystemLog = 10010;  // zelLogReceive
constexpr uint16_t kPortCsv = 10011;        // zelGetCsvFile
constexpr uint16_t kPortEscort = 10012;     // zelEscort
constexpr uint16_t kPortAplLog = 10013;     // zelAplLog

// A text of the system (log message, request or reply payload): at most this
// many bytes, without terminator.
constexpr size_t kTextMax = 10176;
// Buffer that holds a whole message: 32-byte header, payload and terminator.
constexpr size_t kMessageBufSize = 10240;

// Message header: four 8-character text fields, no terminator.
constexpr size_t kHeaderFieldSize = 8;
constexpr size_t kHeaderSize = 4 * kHeaderFieldSize;

// Log record: 5 length digits, then the body: time stamp, ':', the name
// padded or cut to 15, ':', the message.
constexpr size_t kLogLengthDigits = 5;
constexpr size_t kTimeStampLen = 31;  // Shift_JIS "YYYY年MM月DD日(曜) HH時MM分SS秒"
constexpr size_t kLogNameWidth = 15;
constexpr size_t kLogBodyOverhead = kTimeStampLen + 1 + kLogNameWidth + 1;  // 48
constexpr size_t kLogMessageMax = kTextMax;
constexpr size_t kLogBodyMax = kLogBodyOverhead + kLogMessageMax;  // 10224
constexpr size_t kLogRecordMax = kLogLengthDigits + kLogBodyMax;   // 10229
constexpr int kLogStopCode = 999;                                  // ZelLogWrite code that sends the stop record
constexpr int kLogStopLength = 99999;                              // length digits of the stop record
constexpr char kLogStopRecord[] = "99999";
// A writer that keeps its connection opens it with this record: every record
// after it on the connection is read in turn until the writer closes. No
// body is this long, so a one-record writer never sends it.
constexpr int kLogKeepLength = 99998;
constexpr char kLogKeepRecord[] = "99998";
// On a kept connection only: the records the writer could not send in time
// since its last report, as 10 digits behind these five.
constexpr int kLogLostLength = 99997;
constexpr char kLogLostRecord[] = "99997";
constexpr size_t kLogLostDigits = 10;
// A kept writer's call waits at most this long (milliseconds, a setting of
// the environment) for the lock, the connect and room in the socket; a record
// that cannot go within it is counted and reported with the next one.
constexpr int kLogKeepWaitMsDefault = 20;
constexpr char kLogKeepWaitEnv[] = "ZEL_LOG_SEND_WAIT_MS";
// A process whose environment holds this setting as 1 keeps the connection
// of every log writer in it (ZelLogKeep does it for one writer by a call).
// Servers and the gateway set it for themselves and what they start.
constexpr char kLogKeepEnv[] = "ZEL_LOG_KEEP";
// Where no receiver listens, a kept writer sends its records the one-record
// way (with its connect retries) and tries a kept connection again only
// after this pause.
constexpr int kLogKeepRetryPauseMs = 1000;

// Send-all / receive-all: a transfer of 0 bytes is retried at most this many
// times, this far apart; the next one fails.
constexpr int kEmptyTransferLimit = 10;
constexpr int kEmptyTransferPauseMs = 10;

// Client connects (log writer, sockComSend): 1 + 20 retries, 100 ms apart.
constexpr int kConnectRetries = 20;
constexpr int kConnectPauseMs = 100;
// The application log's writers run inside pages (the CGI programs): with
// the receiver down they give a record up after 1 + 2 attempts (a few
// hundred milliseconds) rather than hold the page for seconds per record.
constexpr int kPageLogConnectRetries = 2;

// Servers read a whole message (a log record; a CSV header and its payload)
// within this deadline, a setting of the environment (milliseconds); a
// sender that misses it is dropped and logged, and the server goes on.
constexpr int kReadDeadlineMsDefault = 5000;
constexpr char kReadDeadlineEnv[] = "ZEL_READ_DEADLINE_MS";
// A log writer's connect attempt waits at most this long: a receiver whose
// queue is full drops the handshake, and an unbounded connect would wait for
// the SYN retransmission (one second and more) inside a page.
constexpr int kConnectAttemptTimeoutMs = 100;
// A local socket whose listener's queue is full (or, on Windows, whose
// pipe instances are all taken) makes the connect wait: at most this long,
// then the client tries the port.
constexpr int kLocalConnectWaitMs = 1000;
// A sender that gets no answer (a log record, a stop command) keeps its
// connection open until the server has closed it, at most this long: the
// server learns the sender's account from the live connection, and a socket
// closed first leaves only an orphan whose account the kernel no longer
// knows (the sender would then be refused).
constexpr int kSenderCloseWaitMs = 1000;
// A client checks its listener's account before it sends anything. Where
// the kernel cannot name the owner of a server end not yet accepted (older
// kernels report root for it), it waits for the accept, at most this long.
constexpr int kListenerAcceptWaitMs = 1000;

// Installation root. The setting that names it (read only through
// plat::installRoot / plat::installRootSetting):
constexpr char kHomeEnv[] = "ZEL_HOME";
// Paths below the root are formed in buffers of kPathBufSize bytes, the
// terminator included; the longest relative path so formed is the
// connection file's (zel_coninf.h checks it).
constexpr size_t kPathBufSize = 128;
constexpr size_t kHomeRelPathMax = sizeof("conf/coninf.dat") - 1;
// The root has at most so many characters that root + "/" + the longest
// relative path + terminator fit that buffer. scripts/run.sh reads the
// figure from this line, so it stays a literal.
constexpr size_t kHomePathMax = 111;
static_assert(kHomePathMax + 1 + kHomeRelPathMax + 1 == kPathBufSize, "the root limit follows the path buffer");

}  // namespace zel

#endif
