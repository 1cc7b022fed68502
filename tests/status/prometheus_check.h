// A strict reader of the Prometheus text exposition format (version 0.0.4),
// for checking zelStatus --prometheus where promtool is not installed.
#ifndef ZEL_TESTS_STATUS_PROMETHEUS_CHECK_H
#define ZEL_TESTS_STATUS_PROMETHEUS_CHECK_H

#include <map>
#include <string>

namespace zt {

// Every line a HELP, a TYPE or a sample; names and labels well-formed;
// each family's TYPE once, before its samples, which are contiguous; a
// counter's samples end in _total; values are numbers; no sample twice;
// the text ends with a line end. On success fills samples: "name{labels}"
// (as written) to value.
bool checkExposition(const std::string& text, std::map<std::string, double>& samples, std::string& why);

}  // namespace zt

#endif
