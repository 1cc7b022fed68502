/*
 * Blanks line breaks in place, so buffer() shows the changed text afterwards.
 */
#include "db_error.h"

namespace zel::jobsession {

const char* DbError::forLog() {
  for (char& c : text_) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text_.data();
}

}  // namespace zel::jobsession
