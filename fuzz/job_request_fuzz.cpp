// A job request as the worker splits it ("name,message"): whatever the
// text, an accepted name is plain identifiers, and the one statement built
// from it fits its buffer and quotes every part, so the text can never
// change what SQL runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "job_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zel::ocicom::JobRequest request;
  if (!zel::ocicom::splitJobRequest(text.c_str(), request)) return 0;
  if (request.message < text.c_str() || request.message > text.c_str() + text.size()) __builtin_trap();
  if (request.message[-1] != ',' || request.name.find(',') != std::string_view::npos) __builtin_trap();
  for (char c : request.name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '$' || c == '#' || c == '.';
    if (!plain) __builtin_trap();
  }
  char statement[zel::ocicom::kStatementBufSize];
  if (!zel::ocicom::buildCallStatement(request.name, statement, sizeof statement)) __builtin_trap();
  const std::string_view built(statement);
  if (built.substr(0, 6) != "CALL \"" || built.substr(built.size() - 17) != "\"($1, NULL, NULL)") __builtin_trap();
  return 0;
}
