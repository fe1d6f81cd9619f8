#include "admin/update_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "util/crypto.hpp"
#include "util/json.hpp"

namespace quorlane::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInfoFile = "latest.json";

// Must come straight after the call that failed: errno is read here, and another system call in
// between could replace it.
util::Error systemError(std::string_view what) {
  return util::makeError(std::string(what) + ": " + std::strerror(errno));
}

// Writes all of `data` to `fd`, through short writes and interruptions.
util::MaybeError writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write");
    // A short write leaves the rest for the next round: of 300 bytes with 100 taken, 200 remain.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::string updateInfoText(const UpdateInfo& info, bool indented) {
  // Each value goes through the one encoder; only the order of the keys is
  // laid out here, since the shared encoder always sorts them.
  const std::pair<const char*, util::Json> fields[] = {
      {"version", info.version},     {"platform", info.platform},
      {"filename", info.fileName},   {"sha256", info.sha256},
      {"size", info.size},           {"release_notes", info.releaseNotes},
      {"mandatory", info.mandatory}, {"published_at", info.publishedAt},
  };
  const std::string open = indented ? "{\n  " : "{";
  const std::string between = indented ? ",\n  " : ",";
  const std::string colon = indented ? ": " : ":";
  std::string out = open;
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += between;
    first = false;
    out += util::encode(key) + colon + util::encode(value);
  }
  out += indented ? "\n}" : "}";
  return out;
}

// The body is joined as text, because passing the record through the shared encoder would sort its
// keys.
http::Response updateInfoAnswer(const UpdateInfo& info, std::string_view flagKey) {
  http::Response r;
  r.set("Content-Type", "application/json");
  // "info" sorts before both flag keys in use ("ok", "published").
  r.body = "{\"info\":" + updateInfoText(info, false) + "," + util::encode(flagKey) + ":true}\n";
  return r;
}

std::optional<UpdateInfo> parseUpdateInfo(std::string_view text) {
  util::Json j = util::decode(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  UpdateInfo info;
  // Every field is assigned, so the struct's defaults do not survive: a record without "platform"
  // gives an empty string, not "win64".
  info.version = util::str(j, "version");
  info.platform = util::str(j, "platform");
  info.fileName = util::str(j, "filename");
  info.sha256 = util::str(j, "sha256");
  info.size = util::num(j, "size");
  info.releaseNotes = util::str(j, "release_notes");
  info.mandatory = util::boolean(j, "mandatory");
  info.publishedAt = util::str(j, "published_at");
  return info;
}

fs::path getUpdateInfoPath(const fs::path& updatesDir) { return updatesDir / kInfoFile; }

std::optional<UpdateInfo> loadUpdateInfo(const fs::path& updatesDir) {
  std::ifstream in(getUpdateInfoPath(updatesDir), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parseUpdateInfo(text);
}

util::MaybeError saveUpdateInfo(const fs::path& updatesDir, const UpdateInfo& info,
                                const fs::path& scratchDir) {
  // A name of its own per writer, so that two publishes at once never write
  // into the same temporary file.
  fs::path temp = scratchDir / infoTempName();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("create " + temp.string());
  auto err = writeAll(fd, updateInfoText(info, true));
  // On disk before the rename, or a crash could leave an empty record.
  if (!err && ::fsync(fd) != 0) err = systemError("fsync");
  if (::close(fd) != 0 && !err) err = systemError("close");
  if (!err && ::rename(temp.c_str(), getUpdateInfoPath(updatesDir).c_str()) != 0) err = systemError("rename");
  if (err) ::unlink(temp.c_str());
  return err;
}

std::string localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

bool isPackageName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name == kInfoFile || isTemporaryName(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Bytes of UTF-8 letters are negative where char is signed; without the cast they would all
    // count as below 0x20 and be refused.
    auto u = static_cast<unsigned char>(c);
    return c == '/' || u < 0x20 || u == 0x7f;
  });
}

namespace {

constexpr std::string_view kPackageTempPrefix = ".upload-";
constexpr std::string_view kPackageTempSuffix = ".part";
constexpr std::string_view kInfoTempPrefix = ".latest.json.";
constexpr std::string_view kInfoTempSuffix = ".tmp";
constexpr std::size_t kTempRandomBytes = 8;

bool hasTempShape(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The exact length comes first, so prefix and suffix cannot overlap and the middle is always 16
  // characters. A package's temporary name has 8 + 16 + 5 = 29 characters, a record's 13 + 16 + 4
  // = 33.
  if (name.size() != prefix.size() + 2 * kTempRandomBytes + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view middle = name.substr(prefix.size(), 2 * kTempRandomBytes);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string packageTempName() {
  return std::string(kPackageTempPrefix) + util::randomHex(kTempRandomBytes) +
         std::string(kPackageTempSuffix);
}

std::string infoTempName() {
  return std::string(kInfoTempPrefix) + util::randomHex(kTempRandomBytes) + std::string(kInfoTempSuffix);
}

bool isTemporaryName(std::string_view name) {
  return hasTempShape(name, kPackageTempPrefix, kPackageTempSuffix) ||
         hasTempShape(name, kInfoTempPrefix, kInfoTempSuffix);
}

void removeTemporaryFiles(const fs::path& updatesDir) {
  std::error_code ec;
  for (fs::directory_iterator it(updatesDir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from the loop's own error, so that one file that cannot be removed does not end
    // the sweep. A missing directory sets the loop's error and nothing is visited.
    std::error_code removeError;
    if (isTemporaryName(it->path().filename().string())) fs::remove(it->path(), removeError);
  }
}

}  // namespace quorlane::admin
