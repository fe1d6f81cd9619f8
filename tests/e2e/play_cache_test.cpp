// The browser client's files as a browser and its cache fetch them: the
// compressed form when it is asked for, and an empty 304 for the copy the
// browser already holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/assets.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace quorlane::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class PlayCache : public ::testing::Test {
 protected:
  void SetUp() override {
    asset_ = play::findAsset("js/app.js");
    ASSERT_NE(asset_, nullptr);
    ASSERT_FALSE(asset_->gzip.empty());
  }

  HttpResult fetch(const Headers& headers, const std::string& method = "GET") {
    return httpRequest(server_.host(), server_.port(), method, "/play/js/app.js", headers);
  }

  TestServer server_;
  const play::Asset* asset_ = nullptr;
};

TEST_F(PlayCache, TheFormFollowsAcceptEncoding) {
  struct Case {
    Headers headers;
    int status;
    bool gzip;
  };
  const std::vector<Case> cases = {
      {{}, 200, false},
      {{{"Accept-Encoding", ""}}, 200, false},
      {{{"Accept-Encoding", "gzip, deflate, br, zstd"}}, 200, true},
      {{{"Accept-Encoding", "br"}}, 200, false},
      {{{"Accept-Encoding", "gzip;q=0"}}, 200, false},
      {{{"Accept-Encoding", "gzip;q=0.5, identity"}}, 200, false},
      {{{"Accept-Encoding", "identity;q=0, gzip;q=0.1"}}, 200, true},
      {{{"Accept-Encoding", "*"}}, 200, true},
      {{{"Accept-Encoding", "*;q=0, identity"}}, 200, false},
      // Split over two fields, the list is still one.
      {{{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}, 200, true},
      // Neither form is taken.
      {{{"Accept-Encoding", "identity;q=0, gzip;q=0"}}, 406, false},
      {{{"Accept-Encoding", "*;q=0"}}, 406, false},
  };
  for (const Case& c : cases) {
    std::string label = c.headers.empty() ? "(none)" : c.headers.back().second;
    SCOPED_TRACE(label);
    for (const std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method);
      HttpResult r = fetch(c.headers, method);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
      if (c.status != 200) continue;
      std::string_view form = c.gzip ? asset_->gzip : asset_->bytes;
      EXPECT_EQ(r.header("Content-Encoding"), c.gzip ? "gzip" : "");
      EXPECT_EQ(r.header("ETag"), c.gzip ? asset_->gzipEtag : asset_->etag);
      EXPECT_EQ(r.header("Content-Length"), std::to_string(form.size()));
      EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
      EXPECT_EQ(r.body, method == "HEAD" ? std::string_view() : form);
    }
  }
}

TEST_F(PlayCache, ACurrentCopyIsAnsweredWithAnEmpty304) {
  const std::string gzipTag(asset_->gzipEtag), plainTag(asset_->etag);
  const std::string bare = gzipTag.substr(1, gzipTag.size() - 2);
  struct Case {
    std::string accept;
    std::string ifNoneMatch;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip", gzipTag, 304},
      {"", plainTag, 304},
      {"gzip", "\"elsewhere\", " + gzipTag, 304},
      {"gzip", "*", 304},
      // If-None-Match compares by the weak rule.
      {"gzip", "W/" + gzipTag, 304},
      // The tag of the other form, of another file, or not a tag at all.
      {"gzip", plainTag, 200},
      {"", gzipTag, 200},
      {"gzip", std::string(play::findAsset("index.html")->gzipEtag), 200},
      {"gzip", bare, 200},
      {"gzip", "w/" + gzipTag, 200},
      {"gzip", gzipTag + ", junk", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept + " / " + c.ifNoneMatch);
    Headers headers = {{"If-None-Match", c.ifNoneMatch}};
    if (!c.accept.empty()) headers.push_back({"Accept-Encoding", c.accept});
    for (const std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method);
      HttpResult r = fetch(headers, method);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("ETag"), c.accept.empty() ? plainTag : gzipTag);
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
      if (c.status == 304) {
        EXPECT_EQ(r.body, "");
        // A length on a 304 would have to be that of the 200 it stands for.
        EXPECT_EQ(r.header("Content-Length"), "");
        EXPECT_EQ(r.header("Content-Encoding"), "");
      }
    }
  }
}

}  // namespace
}  // namespace quorlane::testing
