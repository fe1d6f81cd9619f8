/*
 * Tests the two helpers that turn raw server output into a report on guessing attempts.
 * takeResponse cuts complete HTTP responses off the front of a growing buffer, and
 * summarizeGuesses sorts timed answers into fast, delayed, refused and unanswered ones, which
 * describeGuesses puts into a sentence. The tests feed both with fixed data and use no connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guess_summary.hpp"
#include "core/http_response_reader.hpp"

namespace quorlane::load {
namespace {

// Every response takeResponse finds in `bytes`, fed in pieces of `piece`
// bytes as a socket would deliver them, then the end of the connection.
std::vector<HttpResponse> split(const std::string& bytes, std::size_t piece) {
  std::vector<HttpResponse> out;
  std::string stream;
  // takeResponse removes what it returns from stream, so the inner loop drains the responses
  // completed by this piece, and a partial one waits for the next. The last loop passes true for
  // the end of the connection, which completes a body without a length.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    stream += bytes.substr(at, piece);
    while (auto r = takeResponse(stream, false)) out.push_back(*r);
  }
  while (auto r = takeResponse(stream, true)) out.push_back(*r);
  return out;
}

TEST(HttpResponseReaderTest, CountsEveryResponseWhateverThePieces) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
  };
  // The second header name is in lower case on purpose: names must match whatever their case.
  const std::string twoPipelined =
      "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"ok\":false}"
      "HTTP/1.1 401 Unauthorized\r\ncontent-length: 24\r\n\r\n{\"error\":\"unauthorized\"}";
  // "6;x=1" is a chunk size of 6 with an extension to be ignored, and its data " world" includes
  // the space. The 204 has no length either, yet its body is empty and does not run to the close.
  const Case cases[] = {
      {"two pipelined, lengths",
       twoPipelined,
       {200, 401},
       {"{\"ok\":false}", "{\"error\":\"unauthorized\"}"}},
      {"chunked then empty 204",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n"
       "HTTP/1.1 204 No Content\r\n\r\n",
       {200, 204},
       {"hello world", ""}},
      {"chunked with a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
       {200},
       {"abc"}},
      {"no length runs to the close", "HTTP/1.0 400 Bad Request\r\n\r\nbad request", {400}, {"bad request"}},
      {"a coding ending in chunked is not chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n",
       {200},
       {"0\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    // Pieces of one byte split every line ending and chunk size, while the full size delivers all
    // responses at once; the result must be the same.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      auto got = split(c.bytes, piece);
      std::vector<int> statuses;
      std::vector<std::string> bodies;
      for (const auto& r : got) {
        statuses.push_back(r.status);
        bodies.push_back(r.body);
      }
      EXPECT_EQ(statuses, c.statuses) << c.name << ", pieces of " << piece;
      EXPECT_EQ(bodies, c.bodies) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(HttpResponseReaderTest, WaitsForTheWholeBodyAndSeesConnectionClose) {
  std::string stream = "HTTP/1.1 429 Too Many Requests\r\nConnection: close\r\nContent-Length: 4\r\n\r\nsl";
  // Two of the four announced bytes are there, so nothing is returned and the buffer has to keep
  // them for the next call.
  EXPECT_FALSE(takeResponse(stream, false));
  stream += "ow";
  auto r = takeResponse(stream, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_TRUE(r->close);
  EXPECT_EQ(r->body, "slow");
  EXPECT_TRUE(stream.empty());

  // Bytes that are no HTTP answer are one unreadable answer, not a hang.
  stream = "garbage\r\n\r\n";
  auto broken = takeResponse(stream, false);
  ASSERT_TRUE(broken);
  // Status 0 marks the unreadable answer. The buffer must be emptied with it, or a loop such as
  // the one in split would find the same bytes again.
  EXPECT_EQ(broken->status, 0);
  EXPECT_TRUE(stream.empty());
}

TEST(GuessSummaryTest, SeparatesTheFastRunFromWhatFollows) {
  // Times are in nanoseconds, so one millisecond is 1000000.
  constexpr std::uint64_t kMs = 1000000;
  constexpr std::uint64_t kBound = 100 * kMs;
  const std::vector<GuessAnswer> answers = {
      {200, 1 * kMs},   {200, 2 * kMs}, {200, 100 * kMs},  // at once (the bound included)
      {200, 101 * kMs},                                    // late: the fast run ends here
      {429, 3 * kMs},                                      // refused, though quick
      {200, 5 * kMs},                                      // at once again
      {0, 50 * kMs},                                       // no answer
      {200, 900 * kMs},                                    // late
  };
  auto s = summarizeGuesses(answers, kBound);
  EXPECT_EQ(s.tries, 8u);
  // The run takes 1, 2 and 100 ms and stops at 101. The later 5 ms answer does not extend it and
  // appears as "1 more at once" in the sentence.
  EXPECT_EQ(s.fastFirst, 3u);
  EXPECT_EQ(s.delayed, 2u);
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.unanswered, 1u);
  // A refusal is an answer too: 8 tries less the one with status 0.
  EXPECT_EQ(s.answered, 7u);
  EXPECT_EQ(s.statuses.at(200), 6u);
  EXPECT_EQ(s.statuses.at(429), 1u);
  EXPECT_EQ(s.afterFirst.count(), 4u);  // 101, 3, 5 and 900 ms: answered after the run
  // The sorted times after the run are 3, 5, 101 and 900 ms. With an even count the median printed
  // is the lower middle value, 5, not the mean of 5 and 101.
  EXPECT_EQ(describeGuesses(s),
            "3 answered 200 at once, then 2 delayed, 1 refused (429 x1), 1 unanswered, 1 more at once; "
            "answers after the first 3 took 5.0 ms (median)");
}

TEST(GuessSummaryTest, AllAtOnceAndNothing) {
  EXPECT_EQ(describeGuesses(summarizeGuesses({{200, 1}, {200, 2}}, 10)), "all 2 answered 200 at once");
  EXPECT_EQ(describeGuesses(summarizeGuesses({}, 10)), "no try was made");
  // The refusal comes first, so the fast run is empty even though the next answer is a quick 200.
  auto refusedFirst = summarizeGuesses({{503, 1}, {200, 1}}, 10);
  EXPECT_EQ(refusedFirst.fastFirst, 0u);
  EXPECT_EQ(refusedFirst.refused, 1u);
}

}  // namespace
}  // namespace quorlane::load
