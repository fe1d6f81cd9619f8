/*
 * Checks three sources of a media type: a header value with parameters, a file name's extension,
 * and the first bytes of the content. A header value that cannot be parsed is an error and an
 * unknown extension gives an empty string, while sniffing falls back to plain text or, for binary
 * data, to application/octet-stream.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/mime.hpp"

namespace quorlane::http {
namespace {

TEST(MediaType, ParsesTypeAndParameters) {
  struct Case {
    std::string text;
    std::string type;
    std::map<std::string, std::string> params;
  };
  // The type and the parameter names come back in lower case, the values unchanged. A backslash
  // escapes a quote, but one before an ordinary letter is kept, so C:\dir\a.zip survives.
  const std::vector<Case> cases = {
      {"text/plain", "text/plain", {}},
      {" Form-Data ; NAME=\"a;b\" ;filename = \"x \\\"y\\\".zip\";",
       "form-data",
       {{"name", "a;b"}, {"filename", "x \"y\".zip"}}},
      {"form-data; filename=\"\xe6\x9b\xb4\xe6\x96\xb0.zip\"",
       "form-data",
       {{"filename", "\xe6\x9b\xb4\xe6\x96\xb0.zip"}}},
      {"form-data; filename=\"C:\\dir\\a.zip\"", "form-data", {{"filename", "C:\\dir\\a.zip"}}},
  };
  for (const auto& c : cases) {
    auto got = parseMediaType(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(got->type, c.type) << c.text;
    EXPECT_EQ(got->params, c.params) << c.text;
  }
  // The case with b=1 and B=2 is a duplicate, because parameter names ignore case.
  for (std::string bad :
       {"", "/plain", "text/", "a; b", "a; b=", "a; b=\"open", "a; b=1; B=2", "a; b=\"x\ny\"", "a b"}) {
    EXPECT_FALSE(parseMediaType(bad).ok()) << bad;
  }
}

TEST(MediaType, TypeByExtension) {
  EXPECT_EQ(typeByExtension("client-1.2.ZIP"), "application/zip");
  EXPECT_EQ(typeByExtension("dir.d/index.html"), "text/html; charset=utf-8");
  // The dot belongs to the directory, so the file itself has no extension.
  EXPECT_EQ(typeByExtension("dir.zip/README"), "");
  EXPECT_EQ(typeByExtension("archive.unknown"), "");
}

TEST(MediaType, SniffsFromFirstBytes) {
  // Lengths are given where a literal holds a zero byte, which would otherwise end the string
  // early. A tag counts only when its name is complete: <p> is HTML, but <pre> must not pass for
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("PK\x03\x04", 4), "application/zip"},
      {std::string("\x1f\x8b\x08\x00", 4), "application/x-gzip"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"%PDF-1.7", "application/pdf"},
      {" \r\n\t<!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"plain words\n\xe4\xbd\xa0\xe5\xa5\xbd", "text/plain; charset=utf-8"},
      {std::string("MZ\x90\x00", 4), "application/octet-stream"},
      // Only the first bytes count.
      {std::string(kSniffLength, 'a') + '\x01', "text/plain; charset=utf-8"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(sniffContentType(data), type) << data;
}

}  // namespace
}  // namespace quorlane::http
