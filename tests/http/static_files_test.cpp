#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/static_files.hpp"
#include "support/temp_dir.hpp"

namespace quorlane::http {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/updates/";
// Tue, 02 Jan 2024 03:04:05 GMT
constexpr time_t kModTime = 1704164645;
constexpr std::string_view kModDate = "Tue, 02 Jan 2024 03:04:05 GMT";
// HTTP dates count whole seconds, so this is the closest date that still differs from the file's.
constexpr std::string_view kSecondEarlier = "Tue, 02 Jan 2024 03:04:04 GMT";

void writeFile(const fs::path& path, std::string_view content) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the next step uses it.
  std::ofstream(path, std::ios::binary) << content;
}

// A served directory with a file of 200 bytes, names that need escaping, a
// subdirectory, and links that point inside and outside of it.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path();
    root_ = base_ / "updates";
    fs::create_directories(root_ / "sub");
    fs::create_directories(base_ / "outside");
    writeFile(base_ / "secret.txt", "secret");
    writeFile(base_ / "outside" / "secret.txt", "secret");

    zip_ = "PK\x03\x04" + std::string(196, 'z');
    writeFile(root_ / "client.zip", zip_);
    timespec times[2] = {{kModTime, 0}, {kModTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "client.zip").c_str(), times, 0), 0);
    writeFile(root_ / "a&b <c>'\".txt", "x");
    writeFile(root_ / "q?#.txt", "x");
    writeFile(root_ / "notes", "hello\n");
    writeFile(root_ / "sub" / "x.txt", "x");
    fs::create_symlink(root_ / "client.zip", root_ / "inner.zip");
    fs::create_symlink(base_ / "secret.txt", root_ / "escape.zip");
    fs::create_directory_symlink(base_ / "outside", root_ / "escape_dir");
  }

  Response get(std::string path, std::vector<Header> headers = {}, std::string method = "GET") {
    Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    // Copied from req.path because the parameter path has just been moved from.
    req.target = req.path;
    req.headers = std::move(headers);
    return serveStatic(req, root_, kPrefix);
  }

  quorlane::testing::TempDir dir_{"quorlane-static"};
  fs::path base_, root_;
  std::string zip_;
};

TEST_F(StaticFiles, WholeFileByGetAndHead) {
  for (std::string method : {"GET", "HEAD"}) {
    Response r = get("/updates/client.zip", {}, method);
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Content-Type"), "application/zip");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Last-Modified"), kModDate);
    // The response names the resolved path, so the expected one is made canonical too; otherwise a
    // link in the temporary directory's own path would break the comparison.
    EXPECT_EQ(r.filePath, fs::canonical(root_ / "client.zip").native());
    EXPECT_EQ(r.fileOffset, 0u);
    EXPECT_EQ(r.fileLength, zip_.size());
    // HEAD describes the same file, offset and length as GET, and headOnly alone tells them apart.
    EXPECT_EQ(r.headOnly, method == "HEAD");
  }
}

TEST_F(StaticFiles, ByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::uint64_t offset, length;
  };
  // With 200 bytes the last position is 199. "-5" starts at 200 - 5 = 195, "-500" is cut to the
  // whole file yet stays 206, and an end too large for 64 bits is cut to 199, leaving 200 - 150 =
  // 50 bytes. In "0-1, 300-" the part beyond the end is dropped, so one range remains and is
  // served. 416 is for when no part fits, as with "200-".
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, "bytes 0-9/200", 0, 10},
      {"bytes=190-", 206, "bytes 190-199/200", 190, 10},
      {"bytes=-5", 206, "bytes 195-199/200", 195, 5},
      {"bytes=-500", 206, "bytes 0-199/200", 0, 200},
      {"bytes=150-99999999999999999999999", 206, "bytes 150-199/200", 150, 50},
      {"BYTES= 7-7 ", 206, "bytes 7-7/200", 7, 1},
      {"bytes=0-1, 300-", 206, "bytes 0-1/200", 0, 2},
      {"bytes=200-", 416, "bytes */200", 0, 0},
      {"bytes=-0", 416, "bytes */200", 0, 0},
      {"bytes=300-400, 500-", 416, "bytes */200", 0, 0},
      // Several ranges, malformed ranges and other units get the whole file.
      {"bytes=0-1,5-6", 200, "", 0, 200},
      {"bytes=5-1", 200, "", 0, 200},
      {"bytes=abc", 200, "", 0, 200},
      {"bytes=", 200, "", 0, 200},
      {"items=0-1", 200, "", 0, 200},
  };
  for (const auto& c : cases) {
    Response r = get("/updates/client.zip", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    // The offset and length of 0 in the 416 rows are only fillers; what counts there is that no
    // file is attached.
    if (c.status != 416) {
      EXPECT_EQ(r.fileOffset, c.offset) << c.range;
      EXPECT_EQ(r.fileLength, c.length) << c.range;
    } else {
      EXPECT_TRUE(r.filePath.empty()) << c.range;
    }
  }
}

// On a file with bytes in it, a start at or past the end gives 416. An empty file has no position
// 0 either, but is answered whole, with length 0.
TEST_F(StaticFiles, RangeOnEmptyFileGetsEmptyWhole) {
  writeFile(root_ / "empty.zip", "");
  Response r = get("/updates/empty.zip", {{"Range", "bytes=0-"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.fileLength, 0u);
}

TEST_F(StaticFiles, ConditionalRequests) {
  const std::string modDate(kModDate), earlier(kSecondEarlier);
  struct Case {
    std::string label;
    std::vector<Header> headers;
    int status;
  };
  // Several rows hold two headers to fix which one wins. If-Modified-Since with the file's own
  // date would give 304 alone, but a tag in If-None-Match that does not match makes it 200.
  // Likewise "If-Match: *" passes although the earlier If-Unmodified-Since would give 412.
  // If-Range never fails a request: unless it equals the file's date, the range is ignored and the
  // whole file is sent.
  const std::vector<Case> cases = {
      {"not modified since its own date", {{"If-Modified-Since", modDate}}, 304},
      {"not modified since its date in asctime form",
       {{"If-Modified-Since", "Tue Jan  2 03:04:05 2024"}},
       304},
      {"modified after an earlier date", {{"If-Modified-Since", earlier}}, 200},
      {"unreadable date is ignored", {{"If-Modified-Since", "yesterday"}}, 200},
      {"modified after the unmodified-since date", {{"If-Unmodified-Since", earlier}}, 412},
      {"unmodified since its own date", {{"If-Unmodified-Since", modDate}}, 200},
      {"If-None-Match overrides If-Modified-Since",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", modDate}},
       200},
      {"If-None-Match * matches an existing file", {{"If-None-Match", "*"}}, 304},
      {"If-Match of a tag never sent fails", {{"If-Match", "\"abc\""}}, 412},
      {"If-Match * passes", {{"If-Match", "*"}, {"If-Unmodified-Since", earlier}}, 200},
      {"If-Range with the file's date keeps the range", {{"Range", "bytes=0-0"}, {"If-Range", modDate}}, 206},
      {"If-Range with another date gets the whole file",
       {{"Range", "bytes=0-0"}, {"If-Range", earlier}},
       200},
      {"If-Range with an entity tag gets the whole file",
       {{"Range", "bytes=0-0"}, {"If-Range", "\"abc\""}},
       200},
  };
  for (const auto& c : cases) {
    Response r = get("/updates/client.zip", c.headers);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.header("Last-Modified"), kModDate) << c.label;
    // Both statuses carry headers only. Last-Modified stays, as checked above for every case, but
    // there is no file, body or content type.
    if (c.status == 304 || c.status == 412) {
      EXPECT_TRUE(r.filePath.empty()) << c.label;
      EXPECT_TRUE(r.body.empty()) << c.label;
      EXPECT_EQ(r.header("Content-Type"), "") << c.label;
    }
  }
}

TEST_F(StaticFiles, TypeFromNameThenFromContent) {
  // Leading white space and upper-case tags must not keep the content from being seen as HTML.
  writeFile(root_ / "page", "\n  <HTML><body>hi</body>");
  writeFile(root_ / "package", "PK\x03\x04rest");
  // The length is given because the content starts with a NUL, which would otherwise make the
  // string empty.
  writeFile(root_ / "blob", std::string("\x00\x01\x02", 3));
  // The content is plain text, so image/png can come only from the name, whose extension is
  // matched without regard to case.
  writeFile(root_ / "PICTURE.PNG", "not really a png");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes", "text/plain; charset=utf-8"}, {"page", "text/html; charset=utf-8"},
      {"package", "application/zip"},         {"blob", "application/octet-stream"},
      {"PICTURE.PNG", "image/png"},
  };
  for (const auto& [name, type] : cases) {
    Response r = get("/updates/" + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("Content-Type"), type) << name;
  }
}

TEST_F(StaticFiles, PathsThatMustNotBeServed) {
  struct Case {
    std::string path;
    int status;
  };
  // 400 is for paths refused by their form: a ".." segment, plain or escaped, a NUL or a broken
  // escape. "sub/..%2f..%2fsecret.txt" decodes to "sub/../../secret.txt", one level above the
  // root. 404 is for well-formed paths that lead to no servable file, including links out of the
  // root, subdirectories and a file name with a trailing slash.
  const std::vector<Case> cases = {
      {"/updates/../secret.txt", 400},
      {"/updates/%2e%2e/secret.txt", 400},
      {"/updates/%2E%2E%2Fsecret.txt", 400},
      {"/updates/sub/..%2f..%2fsecret.txt", 400},
      {"/updates/client.zip%00.txt", 400},
      {"/updates/bad%zz", 400},
      {"/updates/escape.zip", 404},
      {"/updates/escape_dir/secret.txt", 404},
      {"/updates/missing.zip", 404},
      {"/updates/sub", 404},
      {"/updates/sub/", 404},
      {"/updates/client.zip/", 404},
      {"/elsewhere/client.zip", 404},
      // Decoded once: "%252e" is the name "%2e", which does not exist.
      {"/updates/%252e%252e/secret.txt", 404},
  };
  for (const auto& c : cases) {
    Response r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // The status alone would not show that a refused response carries no file for the sender to
    // pick up.
    EXPECT_TRUE(r.filePath.empty()) << c.path;
  }
  EXPECT_EQ(get("/updates/missing.zip").body, "404 page not found\n");
}

TEST_F(StaticFiles, NamesThatAreServed) {
  // "." and empty segments are skipped, unlike "..", which is refused. Escapes are decoded before
  // the lookup, so "q%3F%23.txt" finds the file "q?#.txt".
  for (std::string path : {"/updates/inner.zip", "/updates/sub/x.txt", "/updates/./sub//x.txt",
                           "/updates/a%26b%20%3Cc%3E'%22.txt", "/updates/q%3F%23.txt"}) {
    EXPECT_EQ(get(path).status, 200) << path;
  }
}

TEST_F(StaticFiles, OtherMethodsAreNotAllowed) {
  Response r = get("/updates/client.zip", {}, "POST");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Allow"), "GET, HEAD");
  EXPECT_TRUE(r.filePath.empty());
}

TEST_F(StaticFiles, DirectoryListsItsFilesEscaped) {
  // Each name is escaped twice over, by different rules: "&" becomes "%26" in the link and "&amp;"
  // in the visible text. inner.zip is listed because its target lies inside the directory.
  Response r = get("/updates/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  // Sorted by name; the subdirectory and the links out are left out.
  EXPECT_EQ(r.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%26b%20%3Cc%3E%27%22.txt\">a&amp;b &lt;c&gt;&#39;&#34;.txt</a>\n"
            "<a href=\"client.zip\">client.zip</a>\n"
            "<a href=\"inner.zip\">inner.zip</a>\n"
            "<a href=\"notes\">notes</a>\n"
            "<a href=\"q%3F%23.txt\">q?#.txt</a>\n"
            "</pre>\n");
  EXPECT_TRUE(get("/updates/", {}, "HEAD").headOnly);
}

}  // namespace
}  // namespace quorlane::http
