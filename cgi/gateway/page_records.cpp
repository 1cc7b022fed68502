#include "page_records.h"

#include <fastcgi.h>

#include <algorithm>
#include <array>
#include <vector>

#include "plat_net.h"

namespace zel::gateway {

namespace {

using Header = std::array<unsigned char, FCGI_HEADER_LEN>;

Header header(unsigned char type, uint16_t requestId, size_t contentLength, size_t padding) {
  return {FCGI_VERSION_1,
          type,
          static_cast<unsigned char>(requestId >> 8),
          static_cast<unsigned char>(requestId & 0xff),
          static_cast<unsigned char>(contentLength >> 8),
          static_cast<unsigned char>(contentLength & 0xff),
          static_cast<unsigned char>(padding),
          0};
}

}  // namespace

bool sendPageRecords(int connection, uint16_t requestId, std::string_view page) {
  static constexpr unsigned char kPadding[8] = {};
  const size_t records = (page.size() + kStdoutRecordContent - 1) / kStdoutRecordContent;
  // The headers stay where they are: the pieces point into them.
  std::vector<Header> headers;
  headers.reserve(records + 1);
  std::vector<plat::Piece> pieces;
  pieces.reserve(3 * records + 1);
  for (size_t at = 0; at < page.size(); at += kStdoutRecordContent) {
    const size_t n = std::min(kStdoutRecordContent, page.size() - at);
    const size_t padding = (8 - n % 8) % 8;
    headers.push_back(header(FCGI_STDOUT, requestId, n, padding));
    pieces.push_back({headers.back().data(), headers.back().size()});
    pieces.push_back({page.data() + at, n});
    if (padding > 0) pieces.push_back({kPadding, padding});
  }
  // The end of the output and of the request, together.
  std::array<unsigned char, 3 * FCGI_HEADER_LEN> end{};
  const Header endOfStdout = header(FCGI_STDOUT, requestId, 0, 0);
  const Header endRequest = header(FCGI_END_REQUEST, requestId, sizeof(FCGI_EndRequestBody), 0);
  std::copy(endOfStdout.begin(), endOfStdout.end(), end.begin());
  std::copy(endRequest.begin(), endRequest.end(), end.begin() + FCGI_HEADER_LEN);
  // The body: application status 0, FCGI_REQUEST_COMPLETE (0), reserved.
  end[2 * FCGI_HEADER_LEN + 4] = FCGI_REQUEST_COMPLETE;
  pieces.push_back({end.data(), end.size()});
  return plat::sendPieces(connection, pieces.data(), pieces.size()) == 0;
}

}  // namespace zel::gateway
