#pragma once
// The fuzz targets' own assertion: a broken property is reported like a
// crash, so that libFuzzer keeps the input that shows it.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorlane::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what.c_str());
  std::abort();
}

}  // namespace quorlane::fuzz

#define FUZZ_CHECK(condition, what)                                       \
  do {                                                                    \
    if (!(condition)) ::quorlane::fuzz::fail(__FILE__, __LINE__, (what)); \
  } while (false)
