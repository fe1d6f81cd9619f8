#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/header_syntax.hpp"

namespace quorlane::http {
namespace {

std::vector<std::string> elementsOf(std::string_view list) {
  std::vector<std::string> out;
  ListElements elements(list);
  while (auto e = elements.next()) out.emplace_back(*e);
  return out;
}

TEST(HeaderList, SplitsAtEveryCommaAndDropsEmptyElements) {
  using Elements = std::vector<std::string>;
  const std::vector<std::pair<std::string, Elements>> cases = {
      {"", {}},
      {" \t ", {}},
      {",", {}},
      {" , ,\t,", {}},
      {"chunked", {"chunked"}},
      {"gzip, chunked", {"gzip", "chunked"}},
      {",a,,b,", {"a", "b"}},
      {"\t keep-alive \t,\tUpgrade ", {"keep-alive", "Upgrade"}},
      // Space inside an element is the element's own.
      {"a b , c", {"a b", "c"}},
      // Quoted strings are not recognised: the comma still separates.
      {"\"a,b\", c", {"\"a", "b\"", "c"}},
  };
  for (const auto& [list, expected] : cases) {
    EXPECT_EQ(elementsOf(list), expected) << "[" << list << "]";
  }
}

TEST(HeaderList, FindsATokenIgnoringCaseButNeverAPartOfOne) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"keep-alive, Upgrade", "upgrade", true},
      {"UPGRADE", "upgrade", true},
      {"upgraded", "upgrade", false},
      {"keep-alive upgrade", "upgrade", false},
      {"8, 13", "13", true},
      {"138", "13", false},
      {"", "13", false},
      {",,", "13", false},
  };
  for (const auto& [list, token, found] : cases) {
    EXPECT_EQ(listHasToken(list, token), found) << "[" << list << "] " << token;
  }
}

}  // namespace
}  // namespace quorlane::http
