#pragma once
// A directory of one test's own under the system's temporary directory:
// made fresh with a unique name (tests of several builds share /tmp and
// run in parallel), and removed with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quorlane::testing {

class TempDir {
 public:
  // The name starts with `prefix`, so that a directory left behind by a
  // killed test says which kind of test left it.
  explicit TempDir(std::string_view prefix = "quorlane-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory like " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() {
    if (!owned_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Hands the removal to someone else (a watchdog that outlives the
  // process): the directory stays when this object goes.
  void release() { owned_ = false; }

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

}  // namespace quorlane::testing
