// A received log record cut into its parts, for the checks.
#ifndef ZEL_TESTS_SOCKCOM_RECORD_PARTS_H
#define ZEL_TESTS_SOCKCOM_RECORD_PARTS_H

#include <string>

#include "zel_limits.h"

struct RecordParts {
  std::string digits, stamp, name, message;
  bool wellFormed = false;  // digits, ':' after the stamp and after the name
};

inline RecordParts splitRecord(const std::string& r) {
  RecordParts p;
  constexpr size_t stampAt = zel::kLogLengthDigits;
  constexpr size_t nameAt = stampAt + zel::kTimeStampLen + 1;
  constexpr size_t messageAt = nameAt + zel::kLogNameWidth + 1;
  if (r.size() < messageAt) return p;
  p.digits = r.substr(0, zel::kLogLengthDigits);
  p.stamp = r.substr(stampAt, zel::kTimeStampLen);
  p.name = r.substr(nameAt, zel::kLogNameWidth);
  p.message = r.substr(messageAt);
  p.wellFormed = r[nameAt - 1] == ':' && r[messageAt - 1] == ':';
  return p;
}

#endif
