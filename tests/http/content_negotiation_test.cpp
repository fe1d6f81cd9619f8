#include "http/content_negotiation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlane::http {
namespace {

TEST(CodingWeight, NamedCodingThenStarThenTheDefault) {
  struct Case {
    std::string accept;
    int gzip;
    int identity;
  };
  const std::vector<Case> cases = {
      // An empty field asks for the plain form only.
      {"", 0, 1000},
      {"gzip", 1000, 1000},
      {"gzip, deflate, br, zstd", 1000, 1000},
      {"GZip;Q=0.5", 500, 1000},
      {"x-gzip", 1000, 1000},
      {"gzip;q=0", 0, 1000},
      {"gzip;q=0.000", 0, 1000},
      {"gzip; q=0.001 , identity ;q=1.000", 1, 1000},
      {"identity;q=0, gzip", 1000, 0},
      {"br", 0, 1000},
      // "*" stands for every coding the list does not name, identity too.
      {"*", 1000, 1000},
      {"*;q=0", 0, 0},
      {"*;q=0, identity", 0, 1000},
      {"*;q=0.3, gzip;q=0.7", 700, 300},
      {"gzip;q=0, *", 0, 1000},
      // Another parameter is ignored; a bad weight drops its element.
      {"gzip;level=9;q=0.8", 800, 1000},
      {"gzip;q=1.5", 0, 1000},
      {"gzip;q=0.0001", 0, 1000},
      {"gzip;q=.5", 0, 1000},
      {"gzip;q=", 0, 1000},
      {"identity;q=2, gzip", 1000, 1000},
      {"gzip;q=0.5x", 0, 1000},
      // Not a token: names nothing.
      {"g zip", 0, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codingWeight(c.accept, "gzip"), c.gzip) << "[" << c.accept << "]";
    EXPECT_EQ(codingWeight(c.accept, "identity"), c.identity) << "[" << c.accept << "]";
  }
}

TEST(NoneMatch, ComparesTagsByTheWeakRule) {
  const std::string ours = "\"0123abcd\"";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"*", true},
      {" * ", true},
      {"\"0123abcd\"", true},
      {"W/\"0123abcd\"", true},
      {"\"other\", \"0123abcd\"", true},
      {"\"other\",W/\"0123abcd\" ,", true},
      {"\"0123ABCD\"", false},
      {"\"0123abc\"", false},
      {"\"other\"", false},
      // Not tags at all: the field names nothing, our tag included.
      {"0123abcd", false},
      {"w/\"0123abcd\"", false},
      {"\"0123abcd", false},
      {"\"0123abcd\", garbage", false},
      {"\"0123abcd\", *", false},
  };
  for (const auto& [field, names] : cases) {
    EXPECT_EQ(noneMatchNames(field, ours), names) << "[" << field << "]";
  }
}

}  // namespace
}  // namespace quorlane::http
