#include "handler/cluster_envelope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlane::handler {
namespace {

using namespace std::string_literals;

TEST(ClusterEnvelope, EveryKindComesBackAsItWent) {
  // Bodies with newlines, colons and zero bytes: carried, never parsed.
  const std::string raw = "line\nwith: \0zero"s;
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
      {.kind = EnvelopeKind::Reset, .from = "i2", .client = "c1"},
      {.kind = EnvelopeKind::Moved, .from = "i3", .client = "c1", .info = "i2", .body = "ROOM01"},
      {.kind = EnvelopeKind::Handover, .from = "i2"},
      {.kind = EnvelopeKind::Operator, .from = "i1", .info = "kick", .body = "spam\nagain", .target = "c7"},
      {.kind = EnvelopeKind::Operator, .from = "i1", .info = "account", .body = "", .target = "42"},
      {.kind = EnvelopeKind::Operator, .from = "i1", .info = "ban", .target = "42"},
      {.kind = EnvelopeKind::Operator, .from = "i1", .info = "notice", .body = "restart\nat two"},
  };
  for (const auto& e : cases) {
    auto back = decodeEnvelope(encodeEnvelope(e));
    ASSERT_TRUE(back.has_value()) << encodeEnvelope(e);
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->from, e.from);
    EXPECT_EQ(back->client, e.client);
    EXPECT_EQ(back->request, e.request);
    EXPECT_EQ(back->info, e.info);
    EXPECT_EQ(back->body, e.body);
    EXPECT_EQ(back->target, e.target);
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

TEST(ClusterEnvelope, ACheckCarriesBothListsOfIds) {
  struct Case {
    std::vector<std::string> seatedThere;
    std::vector<std::string> standIns;
  };
  const Case cases[] = {{{}, {}}, {{"c1"}, {}}, {{}, {"c2", "c3"}}, {{"a", "b", "c"}, {"d"}}};
  for (const auto& c : cases) {
    Envelope e{
        .kind = EnvelopeKind::Check, .from = "i1", .seatedThere = c.seatedThere, .standIns = c.standIns};
    auto back = decodeEnvelope(encodeEnvelope(e));
    ASSERT_TRUE(back.has_value()) << encodeEnvelope(e);
    EXPECT_EQ(back->kind, EnvelopeKind::Check);
    EXPECT_EQ(back->from, "i1");
    EXPECT_EQ(back->seatedThere, c.seatedThere);
    EXPECT_EQ(back->standIns, c.standIns);
  }
}

TEST(ClusterEnvelope, WhatDoesNotParseIsRefused) {
  const std::string bad[] = {
      "",
      "in\ni1\nc1\n0",                                  // no info line
      "shout\ni1\nc1\n0\n",                             // unknown kind
      "gone\n\nc1\n0\n",                                // no sender
      "gone\ni 1\nc1\n0\n",                             // an id with a space
      "gone\ni1\nc1\n-1\n",                             // a negative request
      "gone\ni1\nc1\n99999999999999999999\n",           // beyond 64 bits
      "out\ni1\nc1\n0\nt5:abc",                         // an item longer than what is left
      "out\ni1\nc1\n0\nx1:a",                           // an unknown item tag
      "out\ni1\nc1\n0\nt:a",                            // no length
      "gone\ni1\n\n0\n",                                // about no client
      "out\ni1\nc1\n8\n",                               // a request number on an answer
      "check\ni1\nc1\n0\n\n",                           // a check about one client
      "check\ni1\n\n0\n",                               // no second list
      "check\ni1\n\n0\nc1  c2\n",                       // an empty id
      "check\ni1\n\n0\nc1 \n",                          // a trailing space
      "check\ni1\n\n0\n\nc-1",                          // an id that is not plain
      "check\ni1\n\n0\n\nc1\nc2",                       // a third line
      "moved\ni3\nc1\n0\nROOM01",                       // no line of the instance it was on
      "moved\ni3\nc1\n0\ni 2\nROOM01",                  // that instance is no id
      "moved\ni3\nc1\n0\ni2\n",                         // no room
      "moved\ni3\nc1\n0\ni2\nRO OM",                    // a room id that is not plain
      "handover\ni2\nc1\n0\n",                          // a handover about one client
      "handover\ni2\n\n0\nROOM01",                      // a handover with a body
      "operator\ni1\nc1\n0\nnotice\n\nhi",              // an operator's action about one client
      "operator\ni1\n\n3\nnotice\n\nhi",                // with a request number
      "operator\ni1\n\n0\nnotice",                      // no target line
      "operator\ni1\n\n0\nmute\n\n",                    // an unknown action
      "operator\ni1\n\n0\nnotice\nc1\nhi",              // a notice aimed at someone
      "operator\ni1\n\n0\nkick\n\nspam",                // a kick of nobody
      "operator\ni1\n\n0\nkick\nc-1\n",                 // a connection id that is not plain
      "operator\ni1\n\n0\naccount\nbob\n",              // an account that is no number
      "operator\ni1\n\n0\naccount\n0\n",                // account zero
      "operator\ni1\n\n0\nban\n042\n",                  // a number not as written
      "operator\ni1\n\n0\nban\n9223372036854775808\n",  // past the accounts' range
      "operator\ni1\n\n0\nban\n42\nwhy",                // a ban with a text
  };
  for (const auto& b : bad) EXPECT_FALSE(decodeEnvelope(b).has_value()) << b;
}

// Anyone who can write to Redis can publish anything: every cut and every
// changed byte of real envelopes either parses into plain ids and items
// that lie within the bytes, or is refused - never read out of bounds (the
// sanitizer build watches) nor thrown.
TEST(ClusterEnvelope, CutOrCorruptedEnvelopesAreRefusedOrStayWithinTheirBytes) {
  std::vector<std::string> seeds = {
      encodeEnvelope({.kind = EnvelopeKind::In,
                      .from = "i1",
                      .client = "c1",
                      .request = 42,
                      .info = R"({"username":"u","user_id":3})",
                      .body = R"({"type":"send_chat"})"}),
      encodeOut("i2", "c1",
                {{std::make_shared<const std::string>("text"), false},
                 {std::make_shared<const std::string>("\0bin"s), true}}),
      encodeEnvelope(
          {.kind = EnvelopeKind::Verdict, .from = "i2", .client = "c1", .request = 9, .body = "ROOM01"}),
  };
  const char replacements[] = {'\0', '\n', ':', '9', 't', 'b', 'x', '\xff'};
  auto check = [](const std::string& bytes) {
    std::optional<Envelope> e;
    ASSERT_NO_THROW(e = decodeEnvelope(bytes));
    if (!e) return;
    for (const std::string* id : {&e->from, &e->client}) {
      EXPECT_LE(id->size(), 64u);
      EXPECT_EQ(id->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                std::string::npos);
    }
    std::size_t carried = e->info.size() + e->body.size();
    for (const auto& m : e->messages) carried += m.data->size();
    EXPECT_LE(carried, bytes.size());
  };
  std::size_t refused = 0;
  for (const auto& seed : seeds) {
    for (std::size_t cut = 0; cut < seed.size(); ++cut) {
      check(seed.substr(0, cut));
      refused += decodeEnvelope(seed.substr(0, cut)) ? 0 : 1;
    }
    for (std::size_t at = 0; at < seed.size(); ++at) {
      for (char r : replacements) {
        std::string changed = seed;
        changed[at] = r;
        check(changed);
      }
    }
  }
  // Cuts inside the header are refused, whatever the kind.
  EXPECT_GE(refused, seeds.size() * 8);
}

}  // namespace
}  // namespace quorlane::handler
