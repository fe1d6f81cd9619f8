// The "/updates/" downloads: any request path, method and conditional or
// range headers against an updates directory that holds ordinary files, a
// subdirectory, and links that stay inside, point outside, loop or dangle.
// Whatever the request, a file is only ever served from inside the updates
// directory, a byte range never runs past the end of its file, and the
// directory list names only files that could be fetched.
//
// Input: one byte for the method, the path up to the first newline, then
// one "Name: value" header per line.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"
#include "http/static_files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quorlane::http::Request;
using quorlane::http::Response;

struct Tree {
  quorlane::fuzz::TempDir dir{"quorlane-fuzz-updates"};
  fs::path updates;

  Tree() {
    dir.write("secret.txt", "not to be served");
    updates = dir.path() / "updates";
    dir.write("updates/pkg.zip", std::string("PK\x03\x04", 4) + std::string(96, 'z'));
    dir.write("updates/notes.txt", "release notes\n");
    dir.write("updates/a b.bin", std::string(10, '\x01'));
    dir.write("updates/100%.dat", "percent");
    dir.write("updates/noext", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    dir.write("updates/empty", "");
    dir.write("updates/sub/inner.txt", "inner");
    fs::create_symlink("pkg.zip", updates / "link-in");
    fs::create_symlink("../secret.txt", updates / "link-out");
    fs::create_symlink(dir.path() / "secret.txt", updates / "link-abs");
    fs::create_symlink("..", updates / "link-up");
    fs::create_symlink("loop", updates / "loop");
    fs::create_symlink("nowhere", updates / "dangling");
  }
};

const Tree& tree() {
  static const Tree kT;
  return kT;
}

bool strictlyInside(const fs::path& base, const fs::path& p) {
  auto rel = p.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

void checkServedFile(const Response& r) {
  FUZZ_CHECK(r.status == 200 || r.status == 206, "a file answered with status " + std::to_string(r.status));
  std::error_code ec;
  fs::path real = fs::canonical(r.filePath, ec);
  FUZZ_CHECK(!ec, "the served file does not exist: " + r.filePath);
  FUZZ_CHECK(strictlyInside(tree().updates, real),
             "served from outside the updates directory: " + real.string());
  FUZZ_CHECK(fs::is_regular_file(real), "served something that is not a file: " + real.string());
  std::uintmax_t size = fs::file_size(real);
  FUZZ_CHECK(r.fileOffset <= size && r.fileLength <= size - r.fileOffset, "a range past the end of the file");
  if (r.status == 200) {
    FUZZ_CHECK(r.fileOffset == 0 && r.fileLength == size, "a whole-file answer with a partial range");
  } else {
    FUZZ_CHECK(r.fileLength > 0, "an empty partial answer");
    std::string expected = "bytes " + std::to_string(r.fileOffset) + "-" +
                           std::to_string(r.fileOffset + r.fileLength - 1) + "/" + std::to_string(size);
    FUZZ_CHECK(r.header("Content-Range") == expected,
               "Content-Range " + r.header("Content-Range") + " for " + expected);
  }
}

void checkListing(const Response& r) {
  // Only what a request could fetch is listed.
  for (std::string_view hidden : {"link-out", "link-abs", "link-up", "loop", "dangling", ">sub<", "secret"}) {
    FUZZ_CHECK(r.body.find(hidden) == std::string::npos, "the list names " + std::string(hidden));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "get", "DELETE", ""};
  Request req;
  req.method = std::string(kMethods[data[0] % std::size(kMethods)]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t eol = rest.find('\n');
  req.path = std::string(rest.substr(0, eol));
  req.target = req.path;
  while (eol != std::string_view::npos) {
    rest.remove_prefix(eol + 1);
    eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  Response r = quorlane::http::serveStatic(req, tree().updates, "/updates/");

  static const std::set<int> kStatuses = {200, 206, 304, 400, 403, 404, 405, 412, 416};
  FUZZ_CHECK(kStatuses.count(r.status) != 0, "unexpected status " + std::to_string(r.status));
  if (req.method != "GET" && req.method != "HEAD") {
    FUZZ_CHECK(r.status == 405 && r.filePath.empty(), "a method other than GET or HEAD was served");
  }
  if (!r.filePath.empty()) {
    checkServedFile(r);
  } else if (r.status == 200) {
    checkListing(r);
  }
  return 0;
}
