#pragma once
// The published client update and its one stored form, latest.json in the
// updates directory. Only that file decides what is offered: packages of
// earlier publications stay beside it untouched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "util/error.hpp"

namespace quorlane::admin {

struct UpdateInfo {
  std::string version;
  std::string platform = "win64";
  std::string fileName;
  std::string sha256;
  std::int64_t size = 0;
  std::string releaseNotes;
  bool mandatory = false;
  std::string publishedAt;  // local time, YYYY-MM-DD HH:MM:SS
};

// The record as a JSON object with its keys in the order of the record
// (version, platform, filename, sha256, size, release_notes, mandatory,
// published_at), not sorted: compact for answers, or indented by two spaces
// per level without a final newline, as stored. <, > and & inside strings
// are escaped as everywhere else.
std::string updateInfoText(const UpdateInfo& info, bool indented);

// An answer of the update endpoints that carries the record:
// {"info":{...},"<flagKey>":true} and a newline, as application/json. The
// record keeps its own key order inside "info".
http::Response updateInfoAnswer(const UpdateInfo& info, std::string_view flagKey);

// The record held by a JSON text; nothing when the text is not a JSON
// object. Missing fields and fields of the wrong type read as empty.
std::optional<UpdateInfo> parseUpdateInfo(std::string_view text);

std::filesystem::path getUpdateInfoPath(const std::filesystem::path& updatesDir);

// The published update, or nothing when latest.json is missing or holds no
// JSON object.
std::optional<UpdateInfo> loadUpdateInfo(const std::filesystem::path& updatesDir);

// Replaces latest.json as a whole (a temporary file written in
// `scratchDir`, outside the served tree, and renamed over it), so a reader
// sees the previous record or the new one and never a mixture.
util::MaybeError saveUpdateInfo(const std::filesystem::path& updatesDir, const UpdateInfo& info,
                                const std::filesystem::path& scratchDir);

// The current local time as YYYY-MM-DD HH:MM:SS.
std::string localTimeNow();

// Whether `name` may be stored as a file directly in the updates directory:
// not empty, not "." or "..", not latest.json, not the name of one of the
// server's temporary files, and free of slashes and control characters.
// Names failing this are never created nor deleted as packages.
bool isPackageName(std::string_view name);

// The files written under a name of their own, in the incoming directory,
// and renamed into place once whole: a package while it arrives
// (".upload-<16 hex>.part") and a new record (".latest.json.<16 hex>.tmp").
// A crash can leave one behind (and servers before the incoming directory
// wrote them in the updates directory itself).
std::string packageTempName();
std::string infoTempName();
bool isTemporaryName(std::string_view name);
// Removes such leftovers; run at start-up, before any upload can begin.
void removeTemporaryFiles(const std::filesystem::path& updatesDir);

}  // namespace quorlane::admin
