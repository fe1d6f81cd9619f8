#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "admin/update_info.hpp"
#include "admin_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Binary mode keeps CRLFs as they are, so the result can be compared or hashed byte for byte. A
// missing file reads as an empty string, which fails the comparison with the non-empty text
// expected by the callers.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that cover every byte value, CRLFs and beginnings of the boundary,
// so a parser that loses, adds or reorders anything shows it in the digest.
std::string packageBytes(std::size_t size, unsigned seed = 1) {
  // The same size and seed give the same bytes on each run, so a failure can be repeated. With
  // seed 1 the first step gives x = 1664525 + 1013904223 = 1015568748, whose top three bits are 1,
  // so the package begins with a CRLF.
  std::string out;
  out.reserve(size);
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    switch (x >> 29) {
      case 0:
        // A line break, two dashes and the first 0 to 29 characters of the boundary: a parser must
        // hold these bytes back as a possible delimiter, then hand them on as content when the
        // match fails.
        out += "\r\n--" + std::string(kBoundary).substr(0, (x >> 8) % 30);
        break;
      case 1:
        out += "\r\n";
        break;
      default:
        // Narrowing to char keeps bits 21 to 28, which lie just below the three bits that chose
        // the case, so the choice does not restrict the byte.
        out += static_cast<char>(x >> 21);
    }
  }
  // The last piece may overshoot, as case 0 adds up to 4 + 29 = 33 bytes at once; the cut makes
  // the length exact, which tests of the announced size depend on.
  out.resize(size);
  return out;
}

// Writes the request, ends the sending side (so a short body ends early for
// the server) and reads the whole answer.
std::string sendAndHalfClose(unsigned short port, const std::string& bytes) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  timeval tv{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(socket, asio::buffer(bytes));
  // Only the sending direction closes. The server sees the end of the input while this side can
  // still receive its answer.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string out;
  char buf[4096];
  boost::system::error_code ec;
  // The end of the stream arrives as an error code too, and that is the normal way out. The
  // failing read reports zero bytes, so the append after it adds nothing.
  while (!ec) {
    std::size_t n = socket.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
  }
  return out;
}

class Updates : public ::testing::Test {
 protected:
  AdminServer admin_;
  std::string cookie_ = admin_.loginCookie();
  fs::path dir_ = fs::path(admin_.server.dataDir()) / "updates";
  fs::path incoming_ = fs::path(admin_.server.dataDir()) / "updates-incoming";

  HttpResult publishForm(const std::vector<FormPart>& parts) {
    return admin_.call("POST", "/api/admin/publish_update", cookie_, multipartBody(parts),
                       multipartHeaders());
  }
  HttpResult publish(const std::string& version, const std::string& filename, const std::string& content,
                     const std::string& mandatory = "false", const std::string& notes = "") {
    return publishForm({{"version", version},
                        {"file", content, filename},
                        {"release_notes", notes},
                        {"mandatory", mandatory}});
  }
  Json updateInfo() { return util::decode(admin_.call("GET", "/api/admin/update_info").body); }
  HttpResult check(const std::string& query) { return admin_.call("GET", "/api/update/check" + query); }
  HttpResult get(const std::string& target, Headers headers = {}) {
    return admin_.call("GET", target, "", "", std::move(headers));
  }
  // Names in the directory other than published packages: temporary files
  // left behind would show here, those of the incoming directory under its
  // name.
  std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(incoming_)) {
      names.insert("updates-incoming/" + e.path().filename().string());
    }
    return names;
  }
};

TEST_F(Updates, PublishStoresThePackageAndTheRecordInTableOrder) {
  std::string content = packageBytes(300000);
  auto res =
      publish("1.1.0", "C:\\Users\\op\\client.zip", content, "true", "修复 <b>bugs</b> & more\nline 2");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  std::string sha = util::sha256Hex(content);
  // The time of publishing is the one value not known in advance.
  auto at = res.body.find(R"("published_at":")");
  ASSERT_NE(at, std::string::npos) << res.body;
  // 16 is the length of the text searched for, quotes and colon included, so the value starts
  // right behind it; 19 is the length of the date and time pattern checked next.
  std::string publishedAt = res.body.substr(at + 16, 19);
  EXPECT_TRUE(hasShape(publishedAt, "9999-99-99 99:99:99")) << res.body;
  std::string record =
      R"({"version":"1.1.0","platform":"win64","filename":"client.zip","sha256":")" + sha +
      R"(","size":300000,"release_notes":"修复 \u003cb\u003ebugs\u003c/b\u003e \u0026 more\nline 2",)"
      R"("mandatory":true,"published_at":")" +
      publishedAt + "\"}";
  // Compared as text rather than decoded, because decoding would hide the order of the fields, the
  // escapes and the closing newline.
  EXPECT_EQ(res.body, "{\"info\":" + record + ",\"ok\":true}\n");

  EXPECT_EQ(readFile(dir_ / "client.zip"), content);
  std::string stored = readFile(dir_ / "latest.json");
  // The file has the same fields in the same order as the answer, but is indented by two spaces
  // and has no newline at its end.
  EXPECT_EQ(stored,
            "{\n  \"version\": \"1.1.0\",\n  \"platform\": \"win64\",\n  \"filename\": \"client.zip\",\n"
            "  \"sha256\": \"" +
                sha +
                "\",\n  \"size\": 300000,\n"
                "  \"release_notes\": \"修复 \\u003cb\\u003ebugs\\u003c/b\\u003e \\u0026 more\\nline 2\",\n"
                "  \"mandatory\": true,\n  \"published_at\": \"" +
                publishedAt + "\"\n}");

  auto info = admin_.call("GET", "/api/admin/update_info");
  EXPECT_EQ(info.header("Content-Type"), "application/json");
  EXPECT_EQ(info.body, "{\"info\":" + record + ",\"published\":true}\n");
  EXPECT_EQ(files(), (std::set<std::string>{"client.zip", "latest.json"}));
}

// Both kinds of slash separate path elements, so "..\..\b.zip" is stored as b.zip inside the
// directory. Only the exact text "true" sets the flag: "True", "1" and an empty value all count as
// false.
TEST_F(Updates, StoredNameIsTheFinalElementAndMandatoryOnlyExactlyTrue) {
  const struct {
    std::string uploaded, stored, mandatory;
    bool expected;
  } cases[] = {
      {"dir/sub/a.zip", "a.zip", "true", true},
      {"..\\..\\b.zip", "b.zip", "True", false},
      {"/abs/c d.zip", "c d.zip", "1", false},
      {"e.zip", "e.zip", "", false},
  };
  for (const auto& c : cases) {
    auto res = util::decode(publish("2.0", c.uploaded, "pkg", c.mandatory).body);
    EXPECT_EQ(res["ok"], true) << c.uploaded;
    EXPECT_EQ(res["info"]["filename"], c.stored) << c.uploaded;
    EXPECT_EQ(res["info"]["mandatory"], c.expected) << c.mandatory;
    EXPECT_EQ(readFile(dir_ / c.stored), "pkg");
  }
}

TEST_F(Updates, PublishWantsPost) {
  // The session cookie is sent so that the method check answers with 405; without it the session
  // check would answer first with 401.
  auto res = admin_.call("GET", "/api/admin/publish_update", cookie_);
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.body, "POST only\n");
}

TEST_F(Updates, RefusedPublishesLeaveThePublishedRecordAndNoFiles) {
  // A good publish comes first, so that each refused one has a record and a package it could
  // damage.
  ASSERT_EQ(util::decode(publish("1.0.0", "old.zip", "old").body)["ok"], true);
  Json before = updateInfo();
  auto withFile = [](const std::string& name) {
    return multipartBody({{"version", "9.9"}, {"file", "new", name}});
  };
  std::string complete = withFile("new.zip");
  // The two messages separate two kinds of refusal: a body that cannot be read as a complete
  // upload with a file, and a readable upload whose final name element is not acceptable. The name
  // latest.json belongs to the second kind, since storing it would overwrite the record itself.
  const struct {
    const char* why;
    std::string body;
    Headers headers;
    const char* message;
  } cases[] = {
      {"no file part", multipartBody({{"version", "9.9"}, {"file", "no filename"}}), multipartHeaders(),
       "文件上传失败"},
      {"not multipart", complete, {{"Content-Type", "application/zip"}}, "文件上传失败"},
      {"boundary that lies",
       complete,
       {{"Content-Type", "multipart/form-data; boundary=other"}},
       "文件上传失败"},
      {"no closing boundary", multipartBody({{"file", "new", "new.zip"}}, false), multipartHeaders(),
       "文件上传失败"},
      {"latest.json", withFile("latest.json"), multipartHeaders(), "无法创建文件"},
      {"dot-dot", withFile(".."), multipartHeaders(), "无法创建文件"},
      {"dot", withFile("dir/."), multipartHeaders(), "无法创建文件"},
      {"empty final element", withFile("dir/"), multipartHeaders(), "无法创建文件"},
      {"control character", withFile("a\tb.zip"), multipartHeaders(), "无法创建文件"},
      {"part headers too large", multipartBody({{"file", "new", "new.zip" + std::string(20000, ' ') + "x"}}),
       multipartHeaders(), "文件上传失败"},
  };
  // The cases share one server and nothing is reset in between, so every refusal must leave the
  // record and the directory exactly as the first publish made them.
  for (const auto& c : cases) {
    auto res = admin_.call("POST", "/api/admin/publish_update", cookie_, c.body, c.headers);
    EXPECT_EQ(res.status, 200) << c.why;
    EXPECT_EQ(res.body, std::string(R"({"message":")") + c.message + R"(","ok":false})" + "\n") << c.why;
    EXPECT_EQ(res.header("Content-Type"), "") << c.why;
    EXPECT_EQ(updateInfo(), before) << c.why;
    EXPECT_EQ(files(), (std::set<std::string>{"latest.json", "old.zip"})) << c.why;
  }
}

TEST_F(Updates, UploadCutShortPublishesNothingAndRemovesThePartialFile) {
  ASSERT_EQ(util::decode(publish("1.0.0", "same.zip", "first").body)["ok"], true);
  // The upload reuses the name of the published package, so a server writing straight into the
  // final file would already have destroyed "first" when the body breaks off.
  std::string body = multipartBody({{"version", "2"}, {"file", packageBytes(200000), "same.zip"}});
  std::string head = "POST /api/admin/publish_update HTTP/1.1\r\nHost: x\r\nCookie: " + cookie_ +
                     "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Content-Length announces the whole body of more than 200000 bytes, but only 150000 of them
  // follow the headers. The cut falls inside the file part, after the version has arrived.
  std::string out = sendAndHalfClose(admin_.server.port(), head + body.substr(0, 150000));
  EXPECT_NE(out.find(R"({"message":"文件上传失败","ok":false})"), std::string::npos) << out.substr(0, 300);
  // The earlier package of the same name is intact and still the one offered.
  EXPECT_EQ(readFile(dir_ / "same.zip"), "first");
  EXPECT_EQ(updateInfo()["info"]["version"], "1.0.0");
  EXPECT_EQ(files(), (std::set<std::string>{"latest.json", "same.zip"}));
}

// While a package arrives, nothing of it can be seen or fetched: the
// listing shows only what was published, and the file on its way has no
// name under /updates/.
TEST_F(Updates, APublishInProgressIsNeitherListedNorDownloadable) {
  ASSERT_EQ(util::decode(publish("1.0.0", "old.zip", "old").body)["ok"], true);
  const std::string listing = get("/updates/").body;
  std::string body = multipartBody({{"version", "2"}, {"file", packageBytes(100000), "new.zip"}});
  std::string head = "POST /api/admin/publish_update HTTP/1.1\r\nHost: x\r\nCookie: " + cookie_ +
                     "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket upload(io);
  upload.connect({asio::ip::make_address("127.0.0.1"), admin_.server.port()});
  timeval tv{10, 0};
  ::setsockopt(upload.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(upload, asio::buffer(head + body.substr(0, 60000)));
  // The upload has begun once its file exists.
  std::string partial;
  for (int i = 0; i < 500 && partial.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(incoming_)) partial = e.path().filename().string();
    if (partial.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(partial.empty()) << "the upload never started";
  EXPECT_EQ(get("/updates/").body, listing);
  EXPECT_EQ(get("/updates/" + partial).status, 404);
  EXPECT_EQ(get("/updates/new.zip").status, 404);
  EXPECT_EQ(files(), (std::set<std::string>{"latest.json", "old.zip", "updates-incoming/" + partial}));
  // Once whole it takes its place, and the incoming directory is empty.
  asio::write(upload, asio::buffer(body.substr(60000)));
  std::string answer;
  char buf[4096];
  boost::system::error_code ec;
  while (!ec && answer.find(R"("ok":true)") == std::string::npos) {
    std::size_t n = upload.read_some(asio::buffer(buf), ec);
    answer.append(buf, n);
  }
  EXPECT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(get("/updates/new.zip").status, 200);
  EXPECT_EQ(files(), (std::set<std::string>{"latest.json", "old.zip", "new.zip"}));
}

TEST_F(Updates, CheckComparesVersionsAsPlainText) {
  for (const char* query : {"", "?version=1.0", "?version=a+b%3C"}) {
    auto res = check(query);
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    Json j = util::decode(res.body);
    // The expected echo is taken from the answer itself, so this loop is about there being no
    // offer and no further fields. The echoed text is checked literally below, where "a+b%3C"
    // decodes to "a b<" and the "<" is escaped in the JSON.
    EXPECT_EQ(j, (Json{{"update_available", false}, {"current_version", j["current_version"]}})) << query;
  }
  EXPECT_EQ(check("?version=a+b%3C").body,
            "{\"current_version\":\"a b\\u003c\",\"update_available\":false}\n");

  std::string content = packageBytes(5000);
  ASSERT_EQ(util::decode(publish("1.1.0", "q.zip", content, "true", "notes").body)["ok"], true);
  EXPECT_EQ(check("?version=1.1.0").body, "{\"current_version\":\"1.1.0\",\"update_available\":false}\n");
  std::string offered =
      "{\"download_url\":\"/updates/q.zip\",\"latest_version\":\"1.1.0\",\"mandatory\":true,"
      "\"release_notes\":\"notes\",\"sha256\":\"" +
      util::sha256Hex(content) + "\",\"size\":5000,\"update_available\":true}\n";
  // Anything but the identical text gets the offer: 1.2.0 is offered the lower 1.1.0, the mere
  // prefix 1.1 does not match, and a missing version counts as different.
  for (const char* query : {"?version=1.2.0", "?version=1.0.9", "?version=1.1", "", "?other=1.1.0"}) {
    EXPECT_EQ(check(query).body, offered) << query;
  }
}

TEST_F(Updates, DownloadMatchesTheAnnouncedSizeAndDigest) {
  // Larger than any in-memory body limit: the upload streams to its file.
  std::string content = packageBytes(6 * 1024 * 1024 + 7, 3);
  ASSERT_EQ(util::decode(publish("3.0", "big.zip", content).body)["ok"], true);
  Json offer = util::decode(check("?version=2.0").body);
  auto whole = get(offer["download_url"].get<std::string>());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "application/zip");
  EXPECT_EQ(static_cast<std::int64_t>(whole.body.size()), offer["size"].get<std::int64_t>());
  EXPECT_EQ(util::sha256Hex(whole.body), offer["sha256"]);

  // Both ends of a range are inclusive, so 100-199 is 100 bytes. The package has 6291463 bytes, so
  // a range starting at 99999999 lies past its end and gives 416.
  auto part = get("/updates/big.zip", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(100, 100));
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/" + std::to_string(content.size()));
  EXPECT_EQ(get("/updates/big.zip", {{"Range", "bytes=99999999-"}}).status, 416);
  std::string modified = whole.header("Last-Modified");
  // The file's own Last-Modified means nothing has changed, hence 304. A date in 2000 is older
  // than the file, so If-Unmodified-Since fails with 412, and a stale If-Range drops the range and
  // returns the whole file with 200.
  EXPECT_EQ(get("/updates/big.zip", {{"If-Modified-Since", modified}}).status, 304);
  EXPECT_EQ(get("/updates/big.zip", {{"If-Unmodified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}).status, 412);
  auto stale =
      get("/updates/big.zip", {{"Range", "bytes=0-9"}, {"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body.size(), content.size());
  auto head = admin_.call("HEAD", "/updates/big.zip");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(Updates, DeleteWithdrawsOnlyThePublishedPackage) {
  // The second publish replaces the record but leaves one.zip in place. Deleting then removes the
  // record and the package it names, so one.zip can still be downloaded afterwards.
  ASSERT_EQ(util::decode(publish("1", "one.zip", "first").body)["ok"], true);
  ASSERT_EQ(util::decode(publish("2", "two.zip", "second").body)["ok"], true);
  auto res = admin_.call("POST", "/api/admin/delete_update", cookie_);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_EQ(res.header("Content-Type"), "");
  EXPECT_EQ(admin_.call("GET", "/api/admin/update_info").body, "{\"published\":false}\n");
  EXPECT_EQ(get("/updates/two.zip").status, 404);
  EXPECT_EQ(get("/updates/one.zip").body, "first");
  EXPECT_EQ(util::decode(check("?version=1").body)["update_available"], false);
  // Nothing left to withdraw: still answered the same way.
  EXPECT_EQ(admin_.call("POST", "/api/admin/delete_update", cookie_).body, "{\"ok\":true}\n");
}

TEST_F(Updates, UnreadableRecordMeansNothingIsPublished) {
  ASSERT_EQ(util::decode(publish("1", "one.zip", "x").body)["ok"], true);
  // An empty file, JSON that breaks off, and two valid JSON values that are not objects. All must
  // count as no record instead of causing an error.
  for (const char* text : {"", "{\"version\":", "[1,2]", "\"text\""}) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next request. The running server has to notice the change, so it cannot rely on a
    // remembered record.
    std::ofstream(dir_ / "latest.json", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(admin_.call("GET", "/api/admin/update_info").body, "{\"published\":false}\n") << text;
    EXPECT_EQ(util::decode(check("?version=0").body)["update_available"], false) << text;
  }
}

TEST_F(Updates, ARecordNamingAFileElsewhereDeletesNothingThere) {
  // The updates directory lies directly in the data directory, so "../keep.txt" in the record
  // leads to exactly this file. Publishing keeps only the final name element, which is why the
  // record is written by hand.
  fs::path outside = fs::path(admin_.server.dataDir()) / "keep.txt";
  std::ofstream(outside) << "keep";
  std::ofstream(dir_ / "latest.json") << R"({"version":"1","filename":"../keep.txt"})";
  EXPECT_EQ(admin_.call("POST", "/api/admin/delete_update", cookie_).body, "{\"ok\":true}\n");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(dir_ / "latest.json"));
}

TEST_F(Updates, DownloadsNeverLeaveTheDirectory) {
  ASSERT_EQ(util::decode(publish("1", "pkg.zip", "pkg").body)["ok"], true);
  // A relative link is resolved from the directory that holds it, so this one points at game.db in
  // the data directory. Its own name is harmless, which means checking the requested path alone
  // would not stop it.
  fs::create_symlink("../game.db", dir_ / "escape.zip");
  for (const char* target : {"/updates/../game.db", "/updates/%2e%2e/game.db", "/updates/..%2fgame.db",
                             "/updates/%2E%2E%2Fgame.db", "/updates/escape.zip", "/updates//etc/passwd"}) {
    auto res = get(target);
    EXPECT_TRUE(res.status == 400 || res.status == 404) << target << " " << res.status;
  }
  // The listing shows the real package but leaves out the link, although both are entries of the
  // directory.
  auto list = get("/updates/");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(list.body.find("<a href=\"pkg.zip\">pkg.zip</a>"), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("escape.zip"), std::string::npos);
}

TEST_F(Updates, ConcurrentPublishesLeaveOneWholeRecord) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([this, i] {
      std::string n = std::to_string(i);
      // Names, sizes and contents all differ by i, so the writers compete only for latest.json.
      // Their answers are not checked here; the file count at the end shows that all four packages
      // were stored.
      publish("v" + n, "p" + n + ".zip", packageBytes(100000 + i, i));
    });
  }
  for (auto& t : writers) t.join();
  Json info = updateInfo()["info"];
  // Dropping the leading "v" gives the number of the writer that came last: "v2" must go with
  // p2.zip and the digest of that file. Fields mixed from two writers would not fit together.
  std::string n = info["version"].get<std::string>().substr(1);
  EXPECT_EQ(info["filename"], "p" + n + ".zip");
  EXPECT_EQ(info["sha256"], util::sha256Hex(readFile(dir_ / ("p" + n + ".zip"))));
  EXPECT_EQ(files().size(), 5u);  // four packages and the record, no temporary files
}

TEST_F(Updates, DownloadUrlCarriesTheNameAsOneEncodedSegment) {
  // Were the path decoded twice, "%41.zip" would fetch this one.
  ASSERT_EQ(util::decode(publish("0", "A.zip", "not me").body)["ok"], true);
  const struct {
    std::string name, url;
  } cases[] = {
      {"client-1.2.0_x~y.zip", "/updates/client-1.2.0_x~y.zip"},
      {"c d.zip", "/updates/c%20d.zip"},
      {"a#b?c.zip", "/updates/a%23b%3Fc.zip"},
      {"100%.zip", "/updates/100%25.zip"},
      {"%41.zip", "/updates/%2541.zip"},
      {"客户端.zip", "/updates/%E5%AE%A2%E6%88%B7%E7%AB%AF.zip"},
  };
  for (const auto& c : cases) {
    // The content contains the name, so a URL that leads to another package is noticed even though
    // the status is 200.
    std::string content = "package " + c.name;
    ASSERT_EQ(util::decode(publish("2.0", c.name, content).body)["ok"], true) << c.name;
    EXPECT_EQ(util::decode(check("?version=1").body)["download_url"], c.url) << c.name;
    auto got = get(c.url);
    EXPECT_EQ(got.status, 200) << c.url;
    EXPECT_EQ(got.body, content) << c.url;
  }
}

// Two uploads under one name whose last bytes arrive together: whichever
// wins, the record must describe the file then served under that name.
TEST_F(Updates, PublishesOfOneNameAtOnceAnnounceTheBytesServed) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Connection: close makes the server end the connection after its answer, which is what ends the
  // read loop below.
  auto request = [&](const std::string& content) {
    std::string body =
        multipartBody({{"version", std::to_string(content.size())}, {"file", content, "same.zip"}});
    return "POST /api/admin/publish_update HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + cookie_ +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  for (unsigned round = 0; round < 12; ++round) {
    // Round 0 pairs 200000 bytes from seed 1 with 150000 from seed 2, round 11 pairs 200011 from
    // seed 23 with 150011 from seed 24. The two sizes never meet, so a version, being the size,
    // identifies one upload of its round.
    std::string bytes[2] = {request(packageBytes(200000 + round, 2 * round + 1)),
                            request(packageBytes(150000 + round, 2 * round + 2))};
    asio::ip::tcp::socket sockets[2] = {asio::ip::tcp::socket(io), asio::ip::tcp::socket(io)};
    for (int i = 0; i < 2; ++i) {
      sockets[i].connect({asio::ip::make_address("127.0.0.1"), admin_.server.port()});
      timeval tv{20, 0};
      ::setsockopt(sockets[i].native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // All but the last 8 bytes go out first, which leaves both requests incomplete. Sending the
      // two tails back to back then lets both uploads finish at nearly the same moment, where
      // storing the file and writing the record can interleave.
      asio::write(sockets[i], asio::buffer(bytes[i].data(), bytes[i].size() - 8));
    }
    for (int i = 0; i < 2; ++i)
      asio::write(sockets[i], asio::buffer(bytes[i].data() + bytes[i].size() - 8, 8));
    for (auto& socket : sockets) {
      std::string out;
      char buf[4096];
      boost::system::error_code ec;
      while (!ec) out.append(buf, socket.read_some(asio::buffer(buf), ec));
      // Losing the race is no failure: both uploads must be accepted, and the later one simply
      // replaces the earlier.
      EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out.substr(0, 300);
    }
    Json info = updateInfo()["info"];
    auto served = get("/updates/same.zip");
    ASSERT_EQ(info["sha256"], util::sha256Hex(served.body)) << "round " << round;
    ASSERT_EQ(info["size"], served.body.size()) << "round " << round;
    // Each upload's version is its size: the whole record is one upload's.
    EXPECT_EQ(info["version"], std::to_string(served.body.size())) << "round " << round;
  }
}

TEST(UpdateLeftovers, StartUpRemovesOnlyTheServersOwnTemporaryFiles) {
  TempDir temp("quorlane-leftovers");
  const fs::path& dir = temp.path();
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {".upload-0123456789abcdef.part", true},
      {".latest.json.0123456789abcdef.tmp", true},
      {".upload-0123.part", false},
      {"upload-0123456789abcdef.part", false},
      {".upload-0123456789ABCDEF.part", false},
      {".upload-0123456789abcdef.part.zip", false},
      {"latest.json", false},
      {"client.zip", false},
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << "x";
  admin::removeTemporaryFiles(dir);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    // A package can never take a name that start-up would remove.
    if (c.removed) {
      EXPECT_FALSE(admin::isPackageName(c.name)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorlane::testing
