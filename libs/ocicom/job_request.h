// Splitting a job request text ("name,request message") and turning the
// validated name into the one statement the library ever sends.
#ifndef ZEL_LIBS_OCICOM_JOB_REQUEST_H
#define ZEL_LIBS_OCICOM_JOB_REQUEST_H

#include <cstddef>
#include <string_view>

namespace zel::ocicom {

struct JobRequest {
  std::string_view name;  // validated procedure name
  const char* message;    // everything after the first comma, unchanged
};

// False when the first comma is not among the first 63 characters or the
// name before it is not plain identifiers joined by single dots (each
// starting with an ASCII letter, then letters, digits, "_", "$", "#").
bool splitJobRequest(const char* text, JobRequest& out);

// Room for the longest statement: every part of a 62-character name
// quoted, plus the call around it.
constexpr size_t kStatementBufSize = 256;

// CALL "part"."part"($1, NULL, NULL). Each part is quoted and folded to
// lower case, which is what PostgreSQL does to an unquoted name, so
// procUserLogon finds procuserlogon; quoting keeps "#" and reserved words
// inside the name. False when it does not fit (never for a valid name).
bool buildCallStatement(std::string_view name, char* out, size_t cap);

}  // namespace zel::ocicom

#endif
