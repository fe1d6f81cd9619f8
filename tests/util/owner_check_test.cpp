#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "util/owner_check.hpp"

namespace quorlane::util {
namespace {

namespace asio = boost::asio;

using OwnerStrand = asio::strand<asio::io_context::executor_type>;

// A loop with two strands on it: a check for one strand must tell it from
// the other and from the bare loop, or it would pass a handler that runs
// beside the owner's on another thread.
struct OwnerWorld {
  asio::io_context io;
  OwnerStrand home{io.get_executor()};
  OwnerStrand other{io.get_executor()};
};

// Runs `check` where `where` posts it, then the loop until it is done.
using OwnerPlace = std::function<void(OwnerWorld&, std::function<void()>)>;

void onLoop(OwnerWorld& w, std::function<void()> check) { asio::post(w.io, std::move(check)); }
void onHome(OwnerWorld& w, std::function<void()> check) { asio::post(w.home, std::move(check)); }
void onOther(OwnerWorld& w, std::function<void()> check) { asio::post(w.other, std::move(check)); }
void offLoop(OwnerWorld&, std::function<void()> check) { check(); }

struct OwnerCase {
  const char* name;
  bool checkHome;  // true: the home strand is checked; false: the loop
  OwnerPlace place;
  bool holds;
};

TEST(OwnerCheck, PassesOnTheOwnerAndAbortsAnywhereElse) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<OwnerCase> cases = {
      {"the home strand, inside one of its handlers", true, onHome, true},
      {"the home strand, from a handler of another strand", true, onOther, false},
      {"the home strand, from the bare loop", true, onLoop, false},
      {"the home strand, from a thread that runs no loop", true, offLoop, false},
      {"the loop, from a handler of one of its strands", false, onHome, true},
      {"the loop, from a plain handler", false, onLoop, true},
      {"the loop, from a thread that runs no loop", false, offLoop, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&c] {
      OwnerWorld w;
      bool ran = false;
      c.place(w, [&] {
        if (c.checkHome) {
          QUORLANE_ASSERT_ON(w.home);
        } else {
          QUORLANE_ASSERT_ON(w.io.get_executor());
        }
        ran = true;
      });
      w.io.run();
      return ran;
    };
    if (c.holds) {
      EXPECT_TRUE(run());
    } else {
      EXPECT_DEATH(run(), "running_in_this_thread");
    }
  }
#endif
}

}  // namespace
}  // namespace quorlane::util
