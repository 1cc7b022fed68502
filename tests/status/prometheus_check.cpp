/*
 * Checks a metrics text line by line and stops at the first line that breaks a rule.
 * checkExposition takes each line apart and hands names, label bodies and values to the small
 * helpers before it. Metadata lines record which families are declared, and sample lines are
 * judged against that record, so a declaration has to come first. That state lives for one call;
 * values go to the caller's map.
 */
#include "prometheus_check.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace zt {

namespace {

bool nameChar(char c, bool first, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':') ||
         (!first && c >= '0' && c <= '9');
}

// [a-zA-Z_:][a-zA-Z0-9_:]* for metric names; no ':' in label names.
bool validName(const std::string& s, bool colon = true) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!nameChar(s[i], i == 0, colon)) return false;
  }
  return true;
}

const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};

bool parseValue(const std::string& s, double& out) {
  // The three special spellings leave out as the caller set it.
  if (s == "+Inf" || s == "-Inf" || s == "NaN") return true;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

// name="value" pairs separated by commas; in values only \\, \" and \n
// escapes, no raw quote or line end.
bool checkLabels(const std::string& body) {
  std::set<std::string> seen;
  size_t i = 0;
  while (i < body.size()) {
    size_t eq = body.find('=', i);
    if (eq == std::string::npos || !validName(body.substr(i, eq - i), false)) return false;
    if (!seen.insert(body.substr(i, eq - i)).second) return false;
    if (eq + 1 >= body.size() || body[eq + 1] != '"') return false;
    size_t j = eq + 2;
    for (;; ++j) {
      if (j >= body.size() || body[j] == '\n') return false;
      if (body[j] == '"') break;
      if (body[j] == '\\') {
        if (j + 1 >= body.size() || (body[j + 1] != '\\' && body[j + 1] != '"' && body[j + 1] != 'n')) return false;
        // An escape takes two characters, so j steps over the second and an escaped quote does not
        // end the value.
        ++j;
      }
    }
    i = j + 1;
    if (i < body.size()) {
      // A comma must be followed by another pair, so a="1", is refused. An empty body passes
      // because the loop never runs.
      if (body[i] != ',' || i + 1 == body.size()) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

bool checkExposition(const std::string& text, std::map<std::string, double>& samples, std::string& why) {
  if (text.empty() || text.back() != '\n') {
    why = "does not end with a line end";
    return false;
  }
  std::map<std::string, std::string> types;
  std::set<std::string> helped, closed;
  std::string current;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Set before the checks, so each return false below leaves the number and text of the
    // offending line.
    why = "line " + std::to_string(n) + ": " + line;
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      std::string rest = line.substr(7);
      size_t sp = rest.find(' ');
      std::string name = rest.substr(0, sp);
      if (!validName(name) || sp == std::string::npos) return false;
      if (closed.count(name) != 0) return false;  // metadata after the family's samples
      if (line[2] == 'H') {
        if (!helped.insert(name).second) return false;
      } else {
        if (types.count(name) != 0 || kTypes.count(rest.substr(sp + 1)) == 0) return false;
        types[name] = rest.substr(sp + 1);
      }
      continue;
    }
    if (line.empty() || line[0] == '#') return false;
    size_t brace = line.find('{');
    // The value starts after the last blank, so blanks inside label values do no harm. A line with
    // a timestamp after its value is refused, as the series would then end in the value.
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos) return false;
    std::string series = line.substr(0, sp);
    std::string name = line.substr(0, brace == std::string::npos ? sp : brace);
    if (!validName(name)) return false;
    if (brace != std::string::npos) {
      // For a{} the series is 3 long and brace is 1, so the body length is 3 - 1 - 2 = 0.
      if (brace > sp || series.back() != '}' || !checkLabels(series.substr(brace + 1, series.size() - brace - 2))) {
        return false;
      }
    }
    double v = 0;
    if (!parseValue(line.substr(sp + 1), v)) return false;
    if (types.count(name) == 0) return false;  // every family here declares its type
    // Guards the next line: on a shorter name size() - 6 would wrap to a huge position and compare
    // would throw.
    if (types[name] == "counter" && name.size() < 6) return false;
    if (types[name] == "counter" && name.compare(name.size() - 6, 6, "_total") != 0) return false;
    if (name != current) {
      // For samples of a, b, a the change to b closes a, so the return to a is refused.
      if (!current.empty()) closed.insert(current);
      if (closed.count(name) != 0) return false;  // samples of a family are contiguous
      current = name;
    }
    // A series already in the map is refused, even one the caller put there.
    if (!samples.emplace(series, v).second) return false;
  }
  why.clear();
  return true;
}

}  // namespace zt
