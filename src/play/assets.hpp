#pragma once
// The browser client's files, kept under web/play/ in the source tree and
// compiled into the executable by a build step (cmake/embed_files.cmake), so
// that the server serves its own client with nothing installed beside it.

#include <span>
#include <string_view>

namespace quorlane::play {

// A compressed form of a file and its own entity tag; both empty when
// compressing would not have made the file smaller.
struct Packed {
  std::string_view bytes;
  std::string_view etag;
};

struct Asset {
  std::string_view path;  // relative to web/play/, e.g. "index.html", "js/app.js"
  std::string_view bytes;
  // A strong entity tag of `bytes`, quotes included, made by the build from
  // the bytes themselves.
  std::string_view etag;
  Packed gzip;
  Packed brotli;
};

// Every embedded file, in path order. Defined in the generated source.
std::span<const Asset> embeddedAssets();

// The embedded file at `path`, or nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace quorlane::play
