/*
 * Round-trips envelopes through the encoder and decoder and checks that malformed text yields an
 * empty optional. Single-body kinds go through encodeEnvelope, while a batch of outgoing messages
 * goes through encodeOut; decodeEnvelope reads both back. The refused inputs are written by hand,
 * so they pin the wire layout itself: kind, sender, client, request and info on separate lines,
 * then the body or items.
 */
#include "handler/cluster_envelope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorlane::handler {
namespace {

using namespace std::string_literals;

TEST(ClusterEnvelope, EveryKindComesBackAsItWent) {
  // Bodies with newlines, colons and zero bytes: carried, never parsed.
  const std::string raw = "line\nwith: \0zero"s;
  // Fields a case leaves out keep their defaults and must come back as those. The largest request
  // is 2^64 - 1, the top of the unsigned 64-bit range.
  const Envelope cases[] = {
      {.kind = EnvelopeKind::In,
       .from = "i1",
       .client = "c1",
       .request = 7,
       .info = R"({"username":"u"})",
       .body = raw},
      {.kind = EnvelopeKind::In, .from = "i1", .client = "c1", .body = "{}"},
      {.kind = EnvelopeKind::Audio, .from = "i1", .client = "c1", .body = raw},
      {.kind = EnvelopeKind::Gone, .from = "i1", .client = "c1"},
      {.kind = EnvelopeKind::Release, .from = "i1", .client = "c1"},
      {.kind = EnvelopeKind::Verdict,
       .from = "i2",
       .client = "c1",
       .request = 18446744073709551615ULL,
       .body = "ROOM01"},
      {.kind = EnvelopeKind::Verdict, .from = "i2", .client = "c1", .request = 3, .body = ""},
      {.kind = EnvelopeKind::Unbound, .from = "i2", .client = "c1"},
  };
  for (const auto& e : cases) {
    auto back = decodeEnvelope(encodeEnvelope(e));
    // Stops here on a failed decode, because the lines below dereference the optional.
    ASSERT_TRUE(back.has_value()) << encodeEnvelope(e);
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->from, e.from);
    EXPECT_EQ(back->client, e.client);
    EXPECT_EQ(back->request, e.request);
    EXPECT_EQ(back->info, e.info);
    EXPECT_EQ(back->body, e.body);
  }
}

TEST(ClusterEnvelope, OutCarriesTextAndBinaryInOrder) {
  // The binary item ends in "t3:x", which looks like an item header, so splitting must follow the
  // announced lengths. The s suffix keeps its leading zero byte; the last item has length zero.
  std::vector<util::OutMessage> sent = {
      {std::make_shared<const std::string>(R"({"type":"room_left"})"), false},
      {std::make_shared<const std::string>("\0\x02id"s + "t3:x"), true},
      {std::make_shared<const std::string>(""), false},
  };
  auto back = decodeEnvelope(encodeOut("i2", "c9", sent));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, EnvelopeKind::Out);
  // Equal sizes must hold before the loop indexes both vectors.
  ASSERT_EQ(back->messages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(*back->messages[i].data, *sent[i].data);
    EXPECT_EQ(back->messages[i].binary, sent[i].binary);
  }
}

TEST(ClusterEnvelope, WhatDoesNotParseIsRefused) {
  const std::string bad[] = {
      "",
      "in\ni1\nc1\n0",                         // no info line
      "shout\ni1\nc1\n0\n",                    // unknown kind
      "gone\n\nc1\n0\n",                       // no sender
      "gone\ni 1\nc1\n0\n",                    // an id with a space
      "gone\ni1\nc1\n-1\n",                    // a negative request
      "gone\ni1\nc1\n99999999999999999999\n",  // beyond 64 bits
      "out\ni1\nc1\n0\nt5:abc",                // an item longer than what is left
      "out\ni1\nc1\n0\nx1:a",                  // an unknown item tag
      "out\ni1\nc1\n0\nt:a",                   // no length
  };
  // EXPECT lets the remaining inputs run after one is wrongly accepted.
  for (const auto& b : bad) EXPECT_FALSE(decodeEnvelope(b).has_value()) << b;
}

}  // namespace
}  // namespace quorlane::handler
