// The browser client's files as a browser and its cache fetch them: a
// compressed form when one is asked for, and an empty 304 for the copy the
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
    ASSERT_FALSE(asset_->gzip.bytes.empty());
    ASSERT_FALSE(asset_->brotli.bytes.empty());
    // Where both are wanted alike, the smaller goes out.
    ASSERT_LT(asset_->brotli.bytes.size(), asset_->gzip.bytes.size());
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
    std::string coding;  // "" for the file as it is
  };
  const std::vector<Case> cases = {
      {{}, 200, ""},
      {{{"Accept-Encoding", ""}}, 200, ""},
      {{{"Accept-Encoding", "gzip, deflate, br, zstd"}}, 200, "br"},
      {{{"Accept-Encoding", "gzip, deflate"}}, 200, "gzip"},
      {{{"Accept-Encoding", "br;q=0.5, gzip"}}, 200, "gzip"},
      {{{"Accept-Encoding", "zstd"}}, 200, ""},
      {{{"Accept-Encoding", "gzip;q=0"}}, 200, ""},
      {{{"Accept-Encoding", "gzip;q=0.5, identity"}}, 200, ""},
      {{{"Accept-Encoding", "identity;q=0, gzip;q=0.1"}}, 200, "gzip"},
      {{{"Accept-Encoding", "*"}}, 200, "br"},
      {{{"Accept-Encoding", "*, br;q=0"}}, 200, "gzip"},
      {{{"Accept-Encoding", "*;q=0, identity"}}, 200, ""},
      // Split over two fields, the list is still one.
      {{{"Accept-Encoding", "zstd"}, {"Accept-Encoding", "gzip"}}, 200, "gzip"},
      // No form is taken.
      {{{"Accept-Encoding", "identity;q=0, gzip;q=0"}}, 406, ""},
      {{{"Accept-Encoding", "*;q=0"}}, 406, ""},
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
      const play::Packed plain{asset_->bytes, asset_->etag};
      const play::Packed& form = c.coding == "br"     ? asset_->brotli
                                 : c.coding == "gzip" ? asset_->gzip
                                                      : plain;
      EXPECT_EQ(r.header("Content-Encoding"), c.coding);
      EXPECT_EQ(r.header("ETag"), form.etag);
      EXPECT_EQ(r.header("Content-Length"), std::to_string(form.bytes.size()));
      EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
      EXPECT_EQ(r.body, method == "HEAD" ? std::string_view() : form.bytes);
    }
  }
}

TEST_F(PlayCache, ACurrentCopyIsAnsweredWithAnEmpty304) {
  const std::string gzipTag(asset_->gzip.etag), plainTag(asset_->etag);
  const std::string bare = gzipTag.substr(1, gzipTag.size() - 2);
  struct Case {
    std::string accept;
    std::string ifNoneMatch;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip", gzipTag, 304},
      {"", plainTag, 304},
      {"br", std::string(asset_->brotli.etag), 304},
      {"gzip", "\"elsewhere\", " + gzipTag, 304},
      {"gzip", "*", 304},
      // If-None-Match compares by the weak rule.
      {"gzip", "W/" + gzipTag, 304},
      // The tag of the other form, of another file, or not a tag at all.
      {"gzip", plainTag, 200},
      {"", gzipTag, 200},
      {"gzip", std::string(play::findAsset("index.html")->gzip.etag), 200},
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
      const play::Packed& form = c.accept == "br" ? asset_->brotli : asset_->gzip;
      EXPECT_EQ(r.header("ETag"), c.accept.empty() ? plainTag : std::string(form.etag));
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
