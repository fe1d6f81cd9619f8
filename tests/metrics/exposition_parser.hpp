#pragma once
// Reads a page in the Prometheus text format the way a scraper would, and
// fails the test on anything a scraper would reject: a sample before its
// family's HELP and TYPE lines, a family written twice, a sample that
// belongs to no family, a value that is not a number.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quorlane::testing {

// Samples by their name and labels as written, e.g.
// quorlane_rooms{state="waiting",test="false"}.
using Scrape = std::map<std::string, double>;

inline Scrape parseExposition(const std::string& page) {
  Scrape samples;
  std::set<std::string> families;
  std::string family;
  std::string kind;
  bool helped = false;
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(families.insert(family).second) << "family written twice: " << family;
      helped = true;
      kind.clear();
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name;
      words >> name >> kind;
      EXPECT_TRUE(helped && name == family) << "TYPE without its HELP: " << line;
      EXPECT_TRUE(kind == "counter" || kind == "gauge" || kind == "histogram") << line;
      continue;
    }
    EXPECT_FALSE(line.empty() || line[0] == '#') << "unexpected line: '" << line << "'";
    const auto space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string name = key.substr(0, key.find('{'));
    const bool belongs =
        name == family || (kind == "histogram" && (name == family + "_bucket" || name == family + "_sum" ||
                                                   name == family + "_count"));
    EXPECT_TRUE(belongs && !kind.empty()) << "sample outside its family: " << line;
    const std::string value = line.substr(space + 1);
    char* end = nullptr;
    double v = value == "+Inf" ? std::numeric_limits<double>::infinity() : std::strtod(value.c_str(), &end);
    EXPECT_TRUE(value == "+Inf" || (end != nullptr && *end == '\0' && !value.empty())) << line;
    EXPECT_TRUE(samples.emplace(key, v).second) << "sample written twice: " << key;
  }
  return samples;
}

// The value of a sample, or -1 when the page does not have it.
inline double valueOf(const Scrape& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? -1 : it->second;
}

}  // namespace quorlane::testing
