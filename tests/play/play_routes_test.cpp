#include "play/play_routes.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http/mime.hpp"
#include "play/assets.hpp"

namespace quorlane::play {
namespace {

http::Request get(std::string path, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = std::move(path);
  return r;
}

TEST(PlayRoutes, EveryEmbeddedFileIsFoundAndServedWithItsType) {
  auto assets = embeddedAssets();
  ASSERT_FALSE(assets.empty());
  for (const Asset& a : assets) {
    SCOPED_TRACE(std::string(a.path));
    // The lookup is a binary search over the order the build step wrote.
    EXPECT_EQ(findAsset(a.path), &a);
    std::string_view type = http::typeByExtension(a.path);
    EXPECT_FALSE(type.empty()) << "a file the server would answer 404 for";
    auto r = playAnswer(get("/play/" + std::string(a.path)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), type);
    EXPECT_EQ(r.body, a.bytes);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(r.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  }
}

TEST(PlayRoutes, PagePathsAndRefusals) {
  const Asset* index = findAsset("index.html");
  ASSERT_NE(index, nullptr);
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/play", 200},
      {"HEAD", "/play/", 200},
      {"GET", "/play/nope.js", 404},
      {"GET", "/play/js", 404},
      {"GET", "/play/../play.css", 404},
      {"POST", "/play", 405},
      {"DELETE", "/play/play.css", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = playAnswer(get(c.path, c.method));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, index->bytes);
    }
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), "GET, HEAD");
    }
  }
}

// Every file the page or a script names (a "/play/..." address, a relative
// module import) is one of the embedded files: a renamed module would
// otherwise break the page only in a browser.
TEST(PlayRoutes, EveryReferencedFileIsEmbedded) {
  const std::regex address(R"re("/play/([A-Za-z0-9_./-]+)")re");
  const std::regex import(R"re(from "\./([A-Za-z0-9_./-]+)")re");
  int references = 0;
  for (const Asset& a : embeddedAssets()) {
    std::string text(a.bytes);
    std::string dir(a.path.substr(0, a.path.rfind('/') + 1));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator();
         ++it) {
      EXPECT_NE(findAsset((*it)[1].str()), nullptr) << a.path << " names " << (*it)[0];
      ++references;
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), import); it != std::sregex_iterator();
         ++it) {
      EXPECT_NE(findAsset(dir + (*it)[1].str()), nullptr) << a.path << " imports " << (*it)[0];
      ++references;
    }
  }
  EXPECT_GT(references, 3);
}

}  // namespace
}  // namespace quorlane::play
