#pragma once
// The headers the admin page goes out with: it runs its own inline script
// and style and nothing else, talks only to its own server, and is never
// shown inside another site's frame.

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quorlane::admin {

// The Content-Security-Policy for a page whose only script and style are
// its one inline <script> and <style> element: each allowed by the hash of
// its text, so not even an injected inline element of either kind runs.
std::string pagePolicy(std::string_view page);

// The page's answer with its security headers.
http::Response pageAnswer();

}  // namespace quorlane::admin
