// A folder of a test's own under the test temp folder. The name holds the
// process id and the test's name, so that two runs of the same tests on one
// machine (developers side by side, CI) never share a folder:
//
//   TempDir()/<name>_<pid>_<suite>_<test>      one test's folder
//   TempDir()/<name>_<pid>_<suite>             a suite's, made in SetUpTestSuite
//
// Fresh (there and empty) once made. Removed when it goes, unless its test
// (or, for a suite's folder, any test of the suite) has failed: then it is
// kept for a look, and where it is goes to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lv {

class ScratchDir {
 public:
  // The running test's folder. `name` tells apart the folders of one test
  // and may hold any character a file name can.
  explicit ScratchDir(std::string_view name);
  // The running suite's folder, shared by its tests.
  static ScratchDir forSuite(std::string_view name);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ~ScratchDir();

  // Used where a path is. Not on a temporary, which would remove the folder
  // at the end of the statement that names it.
  const std::filesystem::path& path() const& { return path_; }
  operator const std::filesystem::path&() const& { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const& { return path_ / rel; }
  std::string string() const { return path_.string(); }
  const std::filesystem::path& path() const&& = delete;
  operator const std::filesystem::path&() const&& = delete;
  std::filesystem::path operator/(const std::filesystem::path& rel) const&& = delete;

 private:
  enum class Scope { test, suite };
  ScratchDir(std::filesystem::path path, Scope scope);
  void release();

  std::filesystem::path path_;
  Scope scope_ = Scope::test;
};

}  // namespace lv
