// The form every log text catalogue shares (zel_logtext.h and the
// zel_logtext_<component>.h beside it): an X-macro list of rows
// X(id, text, what failed) becomes, in the namespace where
// ZEL_LOG_TEXT_CATALOGUE(LIST) is expanded, one constant per id holding the
// text (a printf format where it carries values) and kAll, the whole table
// for tools and tests. Programs log by id, tests look for the text by id.
//
// A text's bytes are those of the including source's execution character
// set: the programs that write the Japanese texts are built for Shift_JIS.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_TABLE_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_TABLE_H

namespace zel::logtext {

struct Entry {
  const char* id;
  const char* text;
  const char* failed;
};

}  // namespace zel::logtext

// Not inline: each translation unit keeps its own copy (internal linkage).
// A program and its tests are built for different character sets, and one
// merged copy would give the Shift_JIS program the test's UTF-8 bytes.
#define ZEL_LOG_TEXT_CONSTANT(id, text, failed) constexpr char id[] = text;
#define ZEL_LOG_TEXT_ENTRY(id, text, failed) ::zel::logtext::Entry{#id, text, failed},
#define ZEL_LOG_TEXT_CATALOGUE(LIST) \
  LIST(ZEL_LOG_TEXT_CONSTANT)        \
  constexpr ::zel::logtext::Entry kAll[] = {LIST(ZEL_LOG_TEXT_ENTRY)};

#endif
