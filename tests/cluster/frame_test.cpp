// Frames between instances and the values they sign: what was written reads
// back, and any change to any part of it, a wrong secret or a wrong
// destination is refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cluster/frame.hpp"
#include "cluster/mac.hpp"
#include "cluster/signed_value.hpp"

namespace quorlane::cluster {
namespace {

constexpr const char* kFrameSecret = "a shared secret";

TEST(Frame, RoundTripsEveryField) {
  Mac mac(kFrameSecret);
  std::string bundle("3\nabc\0\xff", 7);
  FrameView sent{"sender", 0x0102030405060708ULL, 42, bundle};
  std::string bytes = encodeFrame(mac, "dest", sent);
  auto got = decodeFrame(mac, "dest", bytes);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sender, "sender");
  EXPECT_EQ(got->epoch, sent.epoch);
  EXPECT_EQ(got->sequence, 42u);
  EXPECT_EQ(got->bundle, bundle);
  // An empty bundle is a frame too.
  auto empty = decodeFrame(mac, "dest", encodeFrame(mac, "dest", FrameView{"s", 1, 1, {}}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bundle.empty());
}

TEST(Frame, RefusesEveryTampering) {
  Mac mac(kFrameSecret);
  const std::string bundle = "5\nhello";
  const std::string good = encodeFrame(mac, "dest", FrameView{"sender", 7, 3, bundle});
  const std::size_t macAt = good.size() - Mac::kSize;
  auto flip = [&good](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  Mac wrongSecret("another secret");
  struct Case {
    const char* what;
    std::string bytes;
    Mac* mac;
    std::string destination;
  };
  const Case cases[] = {
      {"version", flip(0), &mac, "dest"},
      {"sender's length", flip(1), &mac, "dest"},
      {"sender", flip(4), &mac, "dest"},
      {"epoch", flip(2 + 6 + 7), &mac, "dest"},
      {"sequence", flip(2 + 6 + 8 + 7), &mac, "dest"},
      {"bundle", flip(2 + 6 + 16 + 2), &mac, "dest"},
      {"mac", flip(macAt + 5), &mac, "dest"},
      {"last byte", flip(good.size() - 1), &mac, "dest"},
      {"truncated by one", good.substr(0, good.size() - 1), &mac, "dest"},
      {"mac only", good.substr(macAt), &mac, "dest"},
      {"empty", "", &mac, "dest"},
      {"byte added", good + "x", &mac, "dest"},
      {"wrong secret", good, &wrongSecret, "dest"},
      {"other destination", good, &mac, "desu"},
      {"another sender's name",
       [&] {
         std::string b = good;
         b.replace(2, 6, "sendex");
         return b;
       }(),
       &mac, "dest"},
      // A bundle byte read as the sender's: the length says one more.
      {"sender's length moved",
       [&] {
         std::string b = good;
         b[1] = 7;
         return b;
       }(),
       &mac, "dest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decodeFrame(*c.mac, c.destination, c.bytes).has_value());
  }
  // The frame itself still passes.
  EXPECT_TRUE(decodeFrame(mac, "dest", good).has_value());
}

TEST(SignedValue, RoundTripsAndRefusesEveryTampering) {
  Mac mac(kFrameSecret);
  const std::string value("rooms\0of A", 10);
  const std::string good = signValue(mac, "quorlane:rooms:A", 9, value);
  auto opened = openValue(mac, "quorlane:rooms:A", good);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->epoch, 9u);
  EXPECT_EQ(opened->value, value);
  auto flip = [&good](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x80);
    return b;
  };
  Mac wrongSecret("another secret");
  struct Case {
    const char* what;
    std::string bytes;
    Mac* mac;
    std::string key;
  };
  const Case cases[] = {
      {"epoch", flip(7), &mac, "quorlane:rooms:A"},
      {"value", flip(8), &mac, "quorlane:rooms:A"},
      {"mac", flip(good.size() - 1), &mac, "quorlane:rooms:A"},
      {"truncated", good.substr(0, good.size() - 1), &mac, "quorlane:rooms:A"},
      {"too short", good.substr(0, 39), &mac, "quorlane:rooms:A"},
      {"plain text", "{\"rooms\":[]}", &mac, "quorlane:rooms:A"},
      {"under another key", good, &mac, "quorlane:presence:A"},
      {"under another instance", good, &mac, "quorlane:rooms:B"},
      {"wrong secret", good, &wrongSecret, "quorlane:rooms:A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(openValue(*c.mac, c.key, c.bytes).has_value());
  }
  // A frame's MAC does not make a value, even for the same bytes.
  std::string frame = encodeFrame(mac, "A", FrameView{"B", 1, 1, "x"});
  EXPECT_FALSE(openValue(mac, "A", frame).has_value());
}

TEST(Mac, IsHmacSha256) {
  // RFC 4231, test case 2.
  Mac mac("Jefe");
  auto d = mac.compute({"what do ya want ", "for nothing?"});
  std::string hex;
  for (unsigned char b : d) {
    static const char* digits = "0123456789abcdef";
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Computing again starts from the key, not from the last message.
  EXPECT_EQ(mac.compute({"what do ya want for nothing?"}), d);
}

}  // namespace
}  // namespace quorlane::cluster
