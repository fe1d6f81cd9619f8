#pragma once
// The browser client's files, kept under web/play/ in the source tree and
// compiled into the executable by a build step (cmake/embed_files.cmake), so
// that the server serves its own client with nothing installed beside it.

#include <span>
#include <string_view>

namespace quorlane::play {

struct Asset {
  std::string_view path;  // relative to web/play/, e.g. "index.html", "js/app.js"
  std::string_view bytes;
};

// Every embedded file, in path order. Defined in the generated source.
std::span<const Asset> embeddedAssets();

// The embedded file at `path`, or nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace quorlane::play
