#include "app/memory_return.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlane::app {
namespace {

TEST(MemoryReturnPolicy, ReturnsWhenIdleOrWhenTheLoadHasHalvedSinceTheLastReturn) {
  struct Case {
    const char* name;
    std::vector<std::size_t> samples;
    std::string returns;  // one letter per sample: y returned, . kept
  };
  const Case cases[] = {
      {"idle server", {0, 0, 0}, "yyy"},
      {"steady load", {100, 100, 90, 60}, "...."},
      {"rising load", {10, 50, 200, 1000}, "...."},
      {"load halves", {1000, 600, 500, 400}, "..y."},
      {"the peak restarts after a return", {1000, 500, 260, 250, 125}, ".y.yy"},
      {"a new peak after a return", {1000, 400, 2000, 1100, 1000}, ".y..y"},
      {"everybody leaves", {20000, 15000, 0}, "..y"},
  };
  for (const auto& c : cases) {
    MemoryReturnPolicy policy;
    std::string got;
    for (auto n : c.samples) got += policy.onSample(n) ? 'y' : '.';
    EXPECT_EQ(got, c.returns) << c.name;
  }
}

}  // namespace
}  // namespace quorlane::app
