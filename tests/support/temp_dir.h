// A fresh folder of a test's own under the system's temporary folder, removed with everything in
// it when its owner goes away: tests run in parallel, also beside another checkout's, so none
// shares a file with another.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// mkdtemp under temp_directory_path(); an empty path() when none could be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "arena-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty() && !kept_) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Left in place when this goes away, for a look at what a failed test wrote there.
  void keep() { kept_ = true; }
  // `name` inside the folder, as a string for a program's argument.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace testsupport
