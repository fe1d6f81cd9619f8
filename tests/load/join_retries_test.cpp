/*
 * Feeds refused join replies to the retry rule and checks what it returns and counts. A reply with
 * the message "Cannot join room" may be retried a limited number of times for one JoinRetries
 * object; any other payload is an error at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/join_retries.hpp"

namespace quorlane::load {
namespace {

const util::Json kNotListedYet{{"message", "Cannot join room"}};

TEST(JoinRetriesTest, AJoinRefusedAsUnknownIsRetriedUpToTheLimitThenCountedAsAnError) {
  JoinRetries joins;
  Results results;
  for (std::size_t i = 0; i < JoinRetries::kLimit; ++i)
    ASSERT_TRUE(joins.refused(kNotListedYet, results)) << i;
  EXPECT_EQ(results.counter("join_retries"), JoinRetries::kLimit);
  EXPECT_EQ(results.errorCount(), 0U);
  // The refusal after the last allowed retry returns false and becomes the one error. It is not
  // counted as a retry, so the counter stays at kLimit.
  EXPECT_FALSE(joins.refused(kNotListedYet, results));
  EXPECT_EQ(results.errors, (std::map<std::string, std::uint64_t>{{err::kJoinRefused, 1}}));
  EXPECT_EQ(results.counter("join_retries"), JoinRetries::kLimit);
}

TEST(JoinRetriesTest, AnyOtherRefusalIsAnErrorAtOnce) {
  for (const util::Json& payload :
       {util::Json{{"message", "昵称最多32个字, 昵称含有非法字符"}}, util::Json()}) {
    JoinRetries joins;
    Results results;
    EXPECT_FALSE(joins.refused(payload, results)) << payload;
    EXPECT_EQ(results.errors, (std::map<std::string, std::uint64_t>{{err::kServerError, 1}})) << payload;
    EXPECT_EQ(results.counter("join_retries"), 0U);
  }
}

}  // namespace
}  // namespace quorlane::load
