#pragma once
// HTTP dates: written in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37
// GMT"); read in that form and in the two obsolete forms that clients may
// still send (RFC 850 and asctime).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane::http {

// `t` must lie in the years 0000 to 9999.
std::string formatHttpDate(std::chrono::sys_seconds t);

// The current time in that form, for the Date header of an answer.
std::string httpDateNow();

// Nothing when the text is in none of the three forms or names an
// impossible date or time.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace quorlane::http
