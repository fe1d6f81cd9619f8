#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "http/byte_range.hpp"
#include "http/http_date.hpp"
#include "http/mime.hpp"

namespace quorlane::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_seconds;

Response plainError(int status, std::string_view text) {
  return Response::text(status, std::string(text) + "\n");
}

Response notFound() { return plainError(404, "404 page not found"); }
Response invalidPath() { return plainError(400, "invalid URL path"); }
Response internalError() { return plainError(500, "500 Internal Server Error"); }

// `target` with every link resolved, when it stays strictly inside `base`
// (itself canonical). A link that points out of the directory is treated as
// if the name did not exist.
std::optional<fs::path> resolveInside(const fs::path& base, const fs::path& relative) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (b != base.end() || t == target.end()) return std::nullopt;
  return target;
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Response openFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return notFound();
    case EACCES:
    case EPERM:
      return plainError(403, "403 Forbidden");
    default:
      return internalError();
  }
}

// Whole seconds, as Last-Modified carries them, so that a date a client
// echoes back compares equal. A time at or before the epoch is what file
// systems report when they do not know it; such a file gets no Last-Modified
// and no date-based conditions.
std::optional<sys_seconds> knownModTime(const struct stat& st) {
  constexpr std::int64_t kLastFourDigitYearSecond = 253402300799;  // 9999-12-31 23:59:59
  std::int64_t t = st.st_mtim.tv_sec;
  if (t <= 0 || t > kLastFourDigitYearSecond) return std::nullopt;
  return sys_seconds{std::chrono::seconds{t}};
}

std::optional<sys_seconds> headerDate(const Request& req, std::string_view name) {
  std::string value = req.header(name);
  if (value.empty()) return std::nullopt;
  return parseHttpDate(value);
}

enum class Precondition { Proceed, NotModified, Failed };

// The order of the checks follows the HTTP rules for conditional requests.
// No entity tags are ever sent, so If-Match passes only for "*" and
// If-None-Match matches only "*" (any other value silences
// If-Modified-Since, which it takes precedence over).
Precondition checkPreconditions(const Request& req, std::optional<sys_seconds> modTime) {
  if (req.hasHeader("If-Match")) {
    if (req.header("If-Match") != "*") return Precondition::Failed;
  } else if (auto since = headerDate(req, "If-Unmodified-Since"); since && modTime) {
    if (*modTime > *since) return Precondition::Failed;
  }
  if (req.hasHeader("If-None-Match")) {
    if (req.header("If-None-Match") == "*") return Precondition::NotModified;
  } else if (auto since = headerDate(req, "If-Modified-Since"); since && modTime) {
    if (*modTime <= *since) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

// If-Range carries either an entity tag (never ours, so never matching) or
// the Last-Modified date, which must be exactly the file's.
bool rangeStillApplies(const Request& req, std::optional<sys_seconds> modTime) {
  if (!req.hasHeader("If-Range")) return true;
  auto date = headerDate(req, "If-Range");
  return date && modTime && *date == *modTime;
}

Response serveFile(const Request& req, const fs::path& target) {
  FileHandle file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) return openFailure(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return internalError();
  if (!S_ISREG(st.st_mode)) return notFound();
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::optional<sys_seconds> modTime = knownModTime(st);

  Response r;
  if (modTime) r.set("Last-Modified", formatHttpDate(*modTime));
  switch (checkPreconditions(req, modTime)) {
    case Precondition::Failed:
      r.status = 412;
      return r;
    case Precondition::NotModified:
      r.status = 304;
      return r;
    case Precondition::Proceed:
      break;
  }

  std::string_view type = typeByExtension(target.filename().native());
  if (type.empty()) {
    char head[kSniffLength];
    ssize_t n = ::pread(file.get(), head, sizeof head, 0);
    if (n < 0) return internalError();
    type = sniffContentType(std::string_view(head, static_cast<std::size_t>(n)));
  }

  std::string rangeHeader = rangeStillApplies(req, modTime) ? req.header("Range") : std::string();
  ByteRangeDecision range = decideByteRange(rangeHeader, size);
  if (range.kind == ByteRangeDecision::Kind::Unsatisfiable) {
    Response refused = plainError(416, "416 requested range not satisfiable");
    refused.set("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  r.set("Content-Type", std::string(type));
  r.set("Accept-Ranges", "bytes");
  r.filePath = target.native();
  if (range.kind == ByteRangeDecision::Kind::Partial) {
    r.status = 206;
    r.fileOffset = range.offset;
    r.fileLength = range.length;
    r.set("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                               std::to_string(range.offset + range.length - 1) + "/" + std::to_string(size));
  } else {
    r.fileLength = size;
  }
  return r;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The files that a request could fetch, sorted by name: regular files, and
// links that resolve to a regular file inside the directory.
Response listDirectory(const fs::path& base) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    auto resolved = resolveInside(base, name);
    std::error_code statError;
    if (resolved && fs::is_regular_file(*resolved, statError)) names.push_back(std::move(name));
  }
  if (ec) return plainError(500, "Error reading directory");
  std::sort(names.begin(), names.end());

  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : names) {
    // Only unreserved characters stay as they are, so a name with '?', '#'
    // or ':' still links to itself and the link needs no HTML escaping.
    body += "<a href=\"" + boost::urls::encode(name, boost::urls::unreserved_chars) + "\">" +
            escapeHtml(name) + "</a>\n";
  }
  body += "</pre>\n";
  return Response::text(200, std::move(body), "text/html; charset=utf-8");
}

Response answer(const Request& req, const fs::path& root, std::string_view urlPrefix) {
  if (req.method != "GET" && req.method != "HEAD") {
    Response r = plainError(405, "405 method not allowed");
    r.set("Allow", "GET, HEAD");
    return r;
  }
  auto encoded = boost::urls::make_pct_string_view(req.path);
  if (!encoded) return invalidPath();
  std::string path = encoded->decode();
  if (!path.starts_with(urlPrefix)) return notFound();
  std::string_view rest = std::string_view(path).substr(urlPrefix.size());
  // A NUL would cut the name short at the system call.
  if (rest.find('\0') != std::string_view::npos) return invalidPath();

  fs::path relative;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    if (element == "..") return invalidPath();
    if (!element.empty() && element != ".") relative /= element;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }

  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return notFound();
  if (relative.empty()) return listDirectory(base);
  if (path.ends_with('/')) return notFound();
  auto target = resolveInside(base, relative);
  if (!target) return notFound();
  return serveFile(req, *target);
}

}  // namespace

Response serveStatic(const Request& req, const fs::path& root, std::string_view urlPrefix) {
  Response r = answer(req, root, urlPrefix);
  r.headOnly = req.method == "HEAD";
  return r;
}

}  // namespace quorlane::http
