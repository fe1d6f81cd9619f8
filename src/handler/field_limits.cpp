#include "handler/field_limits.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace quorlane::handler {

namespace {

// Every text these checks show to players. The length texts name the
// configured limit; with the default floors the first one reads exactly as
// it always has.
std::string tooShortText(const FieldLimits& l) {
  return "用户名至少" + std::to_string(l.usernameMinBytes) + "位，密码至少" +
         std::to_string(l.passwordMinBytes) + "位";
}
std::string usernameTooLongText(const FieldLimits& l) {
  return "用户名最多" + std::to_string(l.usernameMaxBytes) + "位";
}
std::string passwordTooLongText(const FieldLimits& l) {
  return "密码最多" + std::to_string(l.passwordMaxBytes) + "位";
}
std::string nicknameTooLongText(const FieldLimits& l) {
  return "昵称最多" + std::to_string(l.nicknameMaxChars) + "个字";
}
std::string bioTooLongText(const FieldLimits& l) {
  return "简介最多" + std::to_string(l.bioMaxChars) + "个字";
}
std::string chatTooLongText(const FieldLimits& l) {
  return "消息最多" + std::to_string(l.chatMaxChars) + "个字";
}
const char* const kAvatarTooLong = "头像地址过长";
const char* const kUsernameBadCharacters = "用户名含有非法字符";
const char* const kNicknameBadCharacters = "昵称含有非法字符";
const char* const kBioBadCharacters = "简介含有非法字符";
const char* const kAvatarBadCharacters = "头像地址含有非法字符";
const char* const kChatBadCharacters = "消息含有非法字符";

// C0 controls, DEL and C1 controls.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides and isolates: inside a name they would reverse or
// reorder whatever the server writes after it on the same line.
bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isLineOrParagraphSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// Characters that show nothing: a login name holding one looks exactly like
// another account's name.
bool isInvisible(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

bool isSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Text shown on one line among other text: names, avatar identifiers.
bool isOneLineCharacter(char32_t c) {
  return !isControl(c) && !isDirectionControl(c) && !isLineOrParagraphSeparator(c);
}

bool isUsernameCharacter(char32_t c) { return isOneLineCharacter(c) && !isInvisible(c); }

// Free text (bio, chat) may run over several lines.
bool isFreeTextCharacter(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || !isControl(c); }

// Decodes the code point at text[i] and moves i past it; nothing when the
// bytes there are not valid UTF-8.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& i) {
  auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byteAt(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t smallest = 0;  // below it the form is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byteAt(i + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  i += length;
  return c;
}

// The number of characters in `text` when it is valid UTF-8 and `allowed`
// accepts each of them; nothing otherwise.
template <class Allowed>
std::optional<std::size_t> countAllowed(std::string_view text, Allowed&& allowed) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    auto c = decodeAt(text, i);
    if (!c || !allowed(*c)) return std::nullopt;
  }
  return count;
}

bool isCleanUsername(std::string_view username) {
  char32_t first = 0;
  char32_t last = 0;
  bool seen = false;
  auto allowed = [&](char32_t c) {
    if (!seen) first = c, seen = true;
    last = c;
    return isUsernameCharacter(c);
  };
  // Spaces inside a name are fine; at either end they are invisible when
  // the name is shown and would be forgotten when logging in.
  return countAllowed(username, allowed).has_value() && !isSpace(first) && !isSpace(last);
}

enum class FreeText { Fine, BadCharacters, TooLong };

// A free-text field: its characters first, then its length. The caller
// builds the text, so that the common case (a chat line within bounds)
// allocates nothing.
FreeText inspectFreeText(std::string_view text, std::size_t maxChars) {
  auto chars = countAllowed(text, isFreeTextCharacter);
  if (!chars) return FreeText::BadCharacters;
  return *chars > maxChars ? FreeText::TooLong : FreeText::Fine;
}

}  // namespace

std::optional<std::size_t> utf8Length(std::string_view text) {
  return countAllowed(text, [](char32_t) { return true; });
}

util::MaybeError checkNickname(std::string_view nickname, const FieldLimits& limits) {
  auto chars = countAllowed(nickname, isOneLineCharacter);
  if (!chars) return util::makeError(kNicknameBadCharacters);
  if (*chars > limits.nicknameMaxChars) return util::makeError(nicknameTooLongText(limits));
  return std::nullopt;
}

util::MaybeError checkChatText(std::string_view text, const FieldLimits& limits) {
  switch (inspectFreeText(text, limits.chatMaxChars)) {
    case FreeText::Fine:
      break;
    case FreeText::BadCharacters:
      return util::makeError(kChatBadCharacters);
    case FreeText::TooLong:
      return util::makeError(chatTooLongText(limits));
  }
  return std::nullopt;
}

util::MaybeError checkRegistration(std::string_view username, std::string_view password,
                                   std::string_view nickname, const FieldLimits& limits) {
  if (username.size() < limits.usernameMinBytes || password.size() < limits.passwordMinBytes) {
    return util::makeError(tooShortText(limits));
  }
  if (username.size() > limits.usernameMaxBytes) return util::makeError(usernameTooLongText(limits));
  if (!isCleanUsername(username)) return util::makeError(kUsernameBadCharacters);
  if (password.size() > limits.passwordMaxBytes) return util::makeError(passwordTooLongText(limits));
  if (!nickname.empty()) return checkNickname(nickname, limits);
  return std::nullopt;
}

util::MaybeError checkLogin(std::string_view username, std::string_view password, const FieldLimits& limits) {
  if (username.size() > limits.usernameMaxBytes) return util::makeError(usernameTooLongText(limits));
  if (password.size() > limits.passwordMaxBytes) return util::makeError(passwordTooLongText(limits));
  return std::nullopt;
}

util::MaybeError checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                     const FieldLimits& limits) {
  // The store keeps its own floor of 4 bytes, whatever the setting says.
  const std::size_t shortest = std::max<std::size_t>(limits.passwordMinBytes, 4);
  if (newPassword.size() < shortest) return util::makeError("新密码至少" + std::to_string(shortest) + "位");
  if (oldPassword.size() > limits.passwordMaxBytes || newPassword.size() > limits.passwordMaxBytes) {
    return util::makeError(passwordTooLongText(limits));
  }
  return std::nullopt;
}

util::MaybeError checkProfile(std::string_view nickname, std::string_view bio, std::string_view avatar,
                              const FieldLimits& limits) {
  if (!nickname.empty()) {
    if (auto error = checkNickname(nickname, limits)) return error;
  }
  switch (inspectFreeText(bio, limits.bioMaxChars)) {
    case FreeText::Fine:
      break;
    case FreeText::BadCharacters:
      return util::makeError(kBioBadCharacters);
    case FreeText::TooLong:
      return util::makeError(bioTooLongText(limits));
  }
  if (avatar.size() > limits.avatarMaxBytes) return util::makeError(kAvatarTooLong);
  if (!countAllowed(avatar, isOneLineCharacter)) return util::makeError(kAvatarBadCharacters);
  return std::nullopt;
}

std::int64_t roomCapacity(std::int64_t requested, const FieldLimits& limits) {
  constexpr std::int64_t kLeast = 3;
  // A size_t setting beyond the 64-bit range is no bound at all.
  const auto most = static_cast<std::int64_t>(std::min<std::size_t>(
      limits.roomSeatsMax, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
  return std::clamp(requested, kLeast, std::max(most, kLeast));
}

}  // namespace quorlane::handler
