// Log lines of the dispatcher: system log, component "zelExecJob", code 0.
#ifndef EXECJOB_LOG_H
#define EXECJOB_LOG_H

#include "zel_logrecord.h"

namespace execjob {

constexpr char kComponent[] = "zelExecJob";
constexpr const char* kStartLine = zel::kLogStartText;
constexpr const char* kStopLine = zel::kLogStopText;

// printf-style; safe from any thread (each call formats into its own buffer).
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace execjob

#endif
