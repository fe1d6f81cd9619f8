#include "cluster/bundle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlane::cluster {
namespace {

using namespace std::string_literals;

TEST(Bundle, MessagesComeOutAsTheyWentIn) {
  const std::vector<std::string> sent = {"first", "", "with\nnewlines\n", "zero\0byte"s, "12\n34"};
  std::string bundle;
  for (const auto& m : sent) appendToBundle(bundle, m);
  std::vector<std::string_view> got;
  ASSERT_TRUE(splitBundle(bundle, got));
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]);
}

TEST(Bundle, AMalformedOneKeepsOnlyWhatCameBeforeTheFault) {
  std::string good;
  appendToBundle(good, "ok");
  const std::string bad[] = {"5\nabc", "x\nabc", "\nabc", "3abc", "-1\n", "99999999999999999999\na"};
  for (const auto& tail : bad) {
    std::string whole = good + tail;
    std::vector<std::string_view> got;
    EXPECT_FALSE(splitBundle(whole, got)) << tail;
    ASSERT_EQ(got.size(), 1u) << tail;
    EXPECT_EQ(got[0], "ok");
  }
}

}  // namespace
}  // namespace quorlane::cluster
