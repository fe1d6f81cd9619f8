#pragma once
// Bounds on the fields that are stored or repeated to other players. Without
// them one client could grow the database, or every room_state and chat
// fan-out, without limit. Each is a setting; the defaults are generous for
// any real client.
//
// The checks are pure functions: each returns nothing when the value is
// acceptable, or the text shown to the player. All the texts live in
// field_limits.cpp, and those that name a limit name the configured one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace quorlane::handler {

struct FieldLimits {
  // Account names: bytes, printable, no control characters.
  std::size_t usernameMinBytes = 2;
  std::size_t usernameMaxBytes = 32;
  // Passwords: bytes.
  std::size_t passwordMinBytes = 4;
  std::size_t passwordMaxBytes = 1024;
  // Characters (UTF-8 code points), not bytes, so that names in Chinese get
  // the same room as names in Latin letters.
  std::size_t nicknameMaxChars = 32;
  std::size_t bioMaxChars = 500;
  std::size_t avatarMaxBytes = 2048;
  std::size_t chatMaxChars = 500;
  // Seats of a player-made room, bots included: every room change sends
  // every seat's row to every member, so one huge room costs the whole
  // server. Rooms are never smaller than 3, the least a match needs.
  std::size_t roomSeatsMax = 10;
};

// The capacity of a new room for the `max_players` asked: raised to 3 and
// clamped to roomSeatsMax (a setting under 3 allows 3).
std::int64_t roomCapacity(std::int64_t requested, const FieldLimits& limits);

// "register": the length floors first (one combined text, as players have
// always seen it), then the username's length and characters, the password's
// length, and the nickname when one was given (an empty one becomes the
// username, which has passed stricter rules).
util::MaybeError checkRegistration(std::string_view username, std::string_view password,
                                   std::string_view nickname, const FieldLimits& limits);

// A password "login": only the maxima, so that a huge password is never
// hashed and a huge name never reaches the database. Names that an older,
// laxer server accepted still log in.
util::MaybeError checkLogin(std::string_view username, std::string_view password, const FieldLimits& limits);

// "change_password": the new password under the registration's rules for a
// password (and at least the store's 4 bytes), and neither over the
// maximum, so that a huge one is never hashed.
util::MaybeError checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                     const FieldLimits& limits);

// "update_profile": an empty nickname means "keep the current one" and is
// not checked; bio and avatar may be empty.
util::MaybeError checkProfile(std::string_view nickname, std::string_view bio, std::string_view avatar,
                              const FieldLimits& limits);

// A display name: at most nicknameMaxChars characters of valid UTF-8, with
// no control characters, line breaks or text-direction controls (a name is
// spliced into other text: log lines, end-of-match messages).
util::MaybeError checkNickname(std::string_view nickname, const FieldLimits& limits);

// A chat message: at most chatMaxChars characters of valid UTF-8; tabs and
// line breaks are allowed, other control characters are not.
util::MaybeError checkChatText(std::string_view text, const FieldLimits& limits);

// The number of characters (code points) in `text`, or nothing when it is
// not valid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short).
std::optional<std::size_t> utf8Length(std::string_view text);

}  // namespace quorlane::handler
