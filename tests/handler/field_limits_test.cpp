// The field checks on their own, as tables: each case is a value near a
// boundary or holding one kind of character that must be refused or kept.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "handler/field_limits.hpp"

namespace quorlane::handler {
namespace {

// The text of a refusal, or "" when the value is accepted.
std::string outcome(const util::MaybeError& error) { return error ? error->message : ""; }

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FieldLimitsTest, Utf8LengthCountsCodePointsAndRejectsMalformedBytes) {
  struct Case {
    std::string text;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"王小明", 3},
      {"é", 1},
      {"\xF0\x9F\x83\x8F", 1},      // U+1F0CF, four bytes
      {"\xF4\x8F\xBF\xBF", 1},      // U+10FFFF, the last code point
      {std::string("a\0b", 3), 3},  // NUL is a character (refused elsewhere)
      {"\x80", std::nullopt},       // continuation byte alone
      {"\xC3", std::nullopt},       // cut short at the end
      {"\xE7\x8E", std::nullopt},   // cut short, three-byte form
      {"\xC3"
       "a",
       std::nullopt},                          // lead byte followed by ASCII
      {"\xC0\xAF", std::nullopt},              // overlong '/'
      {"\xE0\x80\xAF", std::nullopt},          // overlong '/', three bytes
      {"\xF0\x80\x80\xAF", std::nullopt},      // overlong '/', four bytes
      {"\xED\xA0\x80", std::nullopt},          // U+D800, a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},      // U+110000, beyond Unicode
      {"\xF8\x88\x80\x80\x80", std::nullopt},  // five-byte form
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Length(c.text), c.length) << ::testing::PrintToString(c.text);
  }
}

TEST(FieldLimitsTest, RegistrationChecksEachFieldInTurn) {
  const FieldLimits limits;
  const std::string shortText = "用户名至少2位，密码至少4位";
  const std::string longName = "用户名最多32位";
  const std::string badName = "用户名含有非法字符";
  struct Case {
    std::string username, password, nickname, expected;
  };
  const Case cases[] = {
      {"ab", "abcd", "", ""},
      {"a", "abcd", "", shortText},
      {"ab", "abc", "", shortText},
      {"", "", "", shortText},
      // A short password wins over a long name: the floors come first.
      {std::string(40, 'a'), "abc", "", shortText},
      {std::string(32, 'a'), "abcd", "", ""},
      {std::string(33, 'a'), "abcd", "", longName},
      // Bytes, not characters: ten Chinese characters are 30 bytes, eleven 33.
      {repeat("王", 10), "abcd", "", ""},
      {repeat("王", 11), "abcd", "", longName},
      {"王", "abcd", "", ""},
      {"Mr Smith", "abcd", "", ""},
      {" bob", "abcd", "", badName},
      {"bob ", "abcd", "", badName},
      {"bob\u3000", "abcd", "", badName},  // ideographic space
      {"\u00A0bob", "abcd", "", badName},  // no-break space
      {"bo\tb", "abcd", "", badName},
      {std::string("bo\0b", 4), "abcd", "", badName},
      {"bob\x7F", "abcd", "", badName},
      {"bob\u0085", "abcd", "", badName},  // C1 control (next line)
      {"bo\u200Bb", "abcd", "", badName},  // zero-width space
      {"\uFEFFbob", "abcd", "", badName},
      {"bob\u202E", "abcd", "", badName},  // right-to-left override
      {"bo\xC3", "abcd", "", badName},
      {"ab", std::string(1024, 'p'), "", ""},
      {"ab", std::string(1025, 'p'), "", "密码最多1024位"},
      // Passwords are bytes and may hold anything.
      {"ab", std::string("\0\n\xFF\x80", 4), "", ""},
      {"ab", "abcd", std::string(32, 'n'), ""},
      {"ab", "abcd", std::string(33, 'n'), "昵称最多32个字"},
      {"ab", "abcd", "<爱丽丝>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(checkRegistration(c.username, c.password, c.nickname, limits)), c.expected)
        << ::testing::PrintToString(c.username) << " / " << c.password.size() << " bytes / "
        << ::testing::PrintToString(c.nickname);
  }
}

TEST(FieldLimitsTest, LoginRefusesOnlyWhatNoAccountCanHave) {
  const FieldLimits limits;
  struct Case {
    std::string username, password, expected;
  };
  const Case cases[] = {
      {"", "", ""},  // too short is the store's answer ("用户不存在"), not ours
      {" old name\t", "x", ""},
      {std::string(32, 'a'), std::string(1024, 'p'), ""},
      {std::string(33, 'a'), "secret", "用户名最多32位"},
      {"bob", std::string(1025, 'p'), "密码最多1024位"},
      {"bob", std::string(8 << 20, 'p'), "密码最多1024位"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(checkLogin(c.username, c.password, limits)), c.expected)
        << c.username.size() << " / " << c.password.size();
  }
}

TEST(FieldLimitsTest, ProfileAndChatCountCharactersAndRefuseControls) {
  const FieldLimits limits;
  struct Case {
    std::string nickname, bio, avatar, expected;
  };
  const Case profiles[] = {
      {"", "", "", ""},
      {repeat("王", 32), repeat("字", 500), std::string(2048, 'a'), ""},
      {repeat("王", 33), "", "", "昵称最多32个字"},
      {repeat("\xF0\x9F\x83\x8F", 33), "", "", "昵称最多32个字"},
      {"Ann Lee", "", "", ""},
      {"Ann\nLee", "", "", "昵称含有非法字符"},
      {"Ann\u2028Lee", "", "", "昵称含有非法字符"},
      {"Ann\u202ELee", "", "", "昵称含有非法字符"},
      {"Ann\u2067", "", "", "昵称含有非法字符"},
      {std::string("A\0", 2), "", "", "昵称含有非法字符"},
      {"\xE7\x8E", "", "", "昵称含有非法字符"},
      {"", repeat("字", 501), "", "简介最多500个字"},
      {"", "line one\r\nline two\tend", "", ""},
      {"", "ring\a", "", "简介含有非法字符"},
      {"", "\xC0\xAF", "", "简介含有非法字符"},
      {"", "", std::string(2049, 'a'), "头像地址过长"},
      {"", "", "avatar\n", "头像地址含有非法字符"},
      // The first field at fault is the one reported.
      {repeat("n", 33), repeat("b", 501), std::string(2049, 'a'), "昵称最多32个字"},
      {"n", repeat("b", 501), std::string(2049, 'a'), "简介最多500个字"},
  };
  for (const auto& c : profiles) {
    EXPECT_EQ(outcome(checkProfile(c.nickname, c.bio, c.avatar, limits)), c.expected)
        << ::testing::PrintToString(c.nickname) << " / " << ::testing::PrintToString(c.bio) << " / "
        << c.avatar.size();
  }

  struct ChatCase {
    std::string text, expected;
  };
  const ChatCase chats[] = {
      {"", ""},           {repeat("好", 500), ""},         {repeat("好", 501), "消息最多500个字"},
      {"two\nlines", ""}, {"\x1B[2J", "消息含有非法字符"}, {"\xED\xA0\x80", "消息含有非法字符"},
  };
  for (const auto& c : chats) {
    EXPECT_EQ(outcome(checkChatText(c.text, limits)), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(FieldLimitsTest, TextsNameTheConfiguredLimits) {
  FieldLimits limits;
  limits.usernameMinBytes = 3;
  limits.usernameMaxBytes = 8;
  limits.passwordMinBytes = 6;
  limits.passwordMaxBytes = 10;
  limits.nicknameMaxChars = 4;
  limits.bioMaxChars = 5;
  limits.avatarMaxBytes = 3;
  limits.chatMaxChars = 2;
  EXPECT_EQ(outcome(checkRegistration("ab", "secret", "", limits)), "用户名至少3位，密码至少6位");
  EXPECT_EQ(outcome(checkRegistration("abc", "secre", "", limits)), "用户名至少3位，密码至少6位");
  EXPECT_EQ(outcome(checkRegistration("abcdefghi", "secret", "", limits)), "用户名最多8位");
  EXPECT_EQ(outcome(checkRegistration("abc", "secret1234x", "", limits)), "密码最多10位");
  EXPECT_EQ(outcome(checkLogin("abcdefghi", "", limits)), "用户名最多8位");
  EXPECT_EQ(outcome(checkProfile("王小明小", "", "", limits)), "");
  EXPECT_EQ(outcome(checkProfile("王小明小明", "", "", limits)), "昵称最多4个字");
  EXPECT_EQ(outcome(checkProfile("", "123456", "", limits)), "简介最多5个字");
  EXPECT_EQ(outcome(checkProfile("", "", "abcd", limits)), "头像地址过长");
  EXPECT_EQ(outcome(checkChatText("abc", limits)), "消息最多2个字");
}

// A room is never smaller than a match needs nor larger than the setting,
// which itself never goes under 3.
TEST(FieldLimitsTest, RoomCapacityStaysWithinThreeAndTheSetting) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::size_t setting;
    std::int64_t requested;
    std::int64_t capacity;
  } cases[] = {
      {10, 4, 4},    {10, 3, 3},     {10, 10, 10},
      {10, 11, 10},  {10, 2000, 10}, {10, kMax, 10},
      {10, 2, 3},    {10, 0, 3},     {10, -7, 3},
      {10, kMin, 3}, {64, 64, 64},   {64, 65, 64},
      {2, 10, 3},    {0, 1, 3},      {std::numeric_limits<std::size_t>::max(), kMax, kMax},
  };
  for (const auto& c : cases) {
    FieldLimits limits;
    limits.roomSeatsMax = c.setting;
    EXPECT_EQ(roomCapacity(c.requested, limits), c.capacity) << c.setting << " " << c.requested;
  }
}

}  // namespace
}  // namespace quorlane::handler
