// Log lines of the job session worker: system log, component "zelJobSession", code 0.
#ifndef JOBSESSION_LOG_H
#define JOBSESSION_LOG_H

#include "zel_logrecord.h"

namespace jobsession {

constexpr char kComponent[] = "zelJobSession";
constexpr const char* kStartLine = zel::kLogStartText;
constexpr const char* kStopLine = zel::kLogStopText;

// printf-style; formats into the worker's one log buffer (the worker has one thread).
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jobsession

#endif
