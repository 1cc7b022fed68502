// The job reply text as the application reads it: characters 1 to 5 (a
// length, unused), 6 and 7 "OK", 8 the result digit, the body from 9 on.
// Characters the text does not have count as absent.
#ifndef ZEL_CGI_WEBAPL_APL_REPLY_H
#define ZEL_CGI_WEBAPL_APL_REPLY_H

#include <cstring>
#include <string_view>

namespace zel::webapl {

class ReplyView {
 public:
  explicit ReplyView(const char* text) : text_(text), size_(std::strlen(text)) {}

  // Characters 6 and 7, as far as the text has them.
  std::string_view status() const { return part(kStatusAt, 2); }
  [[nodiscard]] bool ok() const { return status() == "OK"; }
  // Character 8, or empty when the text has none.
  std::string_view digit() const { return part(kDigitAt, 1); }
  [[nodiscard]] bool succeeded() const { return digit() == "0"; }
  // Zero-terminated body (empty when the text ends before character 9).
  const char* body() const { return size_ > kBodyAt ? text_ + kBodyAt : text_ + size_; }
  int bodyLength() const { return static_cast<int>(size_ > kBodyAt ? size_ - kBodyAt : 0); }
  const char* text() const { return text_; }
  int length() const { return static_cast<int>(size_); }

 private:
  static constexpr size_t kStatusAt = 5;
  static constexpr size_t kDigitAt = 7;
  static constexpr size_t kBodyAt = 8;

  std::string_view part(size_t at, size_t n) const {
    if (size_ <= at) return {};
    return std::string_view(text_ + at, size_ - at < n ? size_ - at : n);
  }

  const char* text_;
  size_t size_;
};

}  // namespace zel::webapl

#endif
