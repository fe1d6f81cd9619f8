#include "play/play_routes.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "http/mime.hpp"
#include "play/assets.hpp"

namespace quorlane::play {
namespace {

http::Request get(std::string path, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  // The path is copied here and moved on the next line; swapping the two would leave r.path with a
  // moved-from string.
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

// The tag a build step should have given `bytes`: the first 128 bits of
// their SHA-256, in hex, quoted.
std::string expectedTag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string tag = "\"";
  for (unsigned int i = 0; i < 16; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    tag += hex;
  }
  return tag + "\"";
}

std::string gunzip(std::string_view gz) {
  z_stream z{};
  // 16 + the window's bits: a gzip header and trailer, checked.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "<no inflater>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[16384];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "<not one whole gzip stream>";
}

std::string unbrotli(std::string_view br) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  auto* in = reinterpret_cast<const std::uint8_t*>(br.data());
  std::size_t inLeft = br.size();
  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::uint8_t* next = chunk;
    std::size_t outLeft = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &inLeft, &in, &outLeft, &next, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - outLeft);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS && inLeft == 0 ? out : "<not one whole brotli stream>";
}

TEST(PlayRoutes, EachFormCarriesTheTagOfItsOwnBytes) {
  std::set<std::string_view> tags;
  int gzipped = 0, brotlied = 0;
  for (const Asset& a : embeddedAssets()) {
    SCOPED_TRACE(std::string(a.path));
    EXPECT_EQ(a.etag, expectedTag(a.bytes));
    EXPECT_TRUE(tags.insert(a.etag).second) << "two forms share a tag";
    const std::tuple<const Packed&, std::string (*)(std::string_view), int&> forms[] = {
        {a.gzip, gunzip, gzipped}, {a.brotli, unbrotli, brotlied}};
    for (const auto& [packed, unpack, count] : forms) {
      if (packed.bytes.empty()) {
        EXPECT_TRUE(packed.etag.empty());
        continue;
      }
      ++count;
      EXPECT_LT(packed.bytes.size(), a.bytes.size());
      EXPECT_EQ(unpack(packed.bytes), a.bytes);
      EXPECT_EQ(packed.etag, expectedTag(packed.bytes));
      EXPECT_TRUE(tags.insert(packed.etag).second) << "two forms share a tag";
    }
  }
  // The page, its style sheet and its scripts are text: all compress.
  EXPECT_GE(gzipped, 3);
  EXPECT_GE(brotlied, 3);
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
  // At least one character must follow "/play/", so the bare page address is not taken for a file
  // name.
  const std::regex address(R"re("/play/([A-Za-z0-9_./-]+)")re");
  // Matches only double-quoted imports that start with "./"; one starting with "../" is not
  // checked.
  const std::regex import(R"re(from "\./([A-Za-z0-9_./-]+)")re");
  int references = 0;
  for (const Asset& a : embeddedAssets()) {
    std::string text(a.bytes);
    // For "js/a.js" this gives "js/". For a top-level file rfind returns npos, npos + 1 wraps to
    // 0, and the directory is empty, so imports resolve from the root.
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
  // Without a minimum, patterns that no longer match anything would let the test pass without
  // checking a single reference.
  EXPECT_GT(references, 3);
}

}  // namespace
}  // namespace quorlane::play
