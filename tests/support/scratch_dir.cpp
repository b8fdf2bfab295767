/*
 * Builds a folder path from a given name, the process id and the running test or suite, makes that
 * folder empty, and deletes it when its owner goes. Both public ways in end in the private
 * constructor; the destructor and move assignment go through release(), which asks googletest for
 * failures before it deletes. An empty path_ marks an object that owns nothing.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

namespace lv {

namespace fs = std::filesystem;

namespace {

// A test's name is one path element: a parameterised test's '/' is not a folder.
std::string element(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '_';
  return out;
}

std::string stem(std::string_view name) { return std::string(name) + "_" + std::to_string(::getpid()); }

// A test-scope folder released while no test runs falls back to the suite's result, and without a
// suite to that of the whole run.
bool failed(bool suiteScope) {
  auto* unit = ::testing::UnitTest::GetInstance();
  if (!suiteScope && unit->current_test_info() != nullptr) return ::testing::Test::HasFailure();
  if (const auto* suite = unit->current_test_suite()) return suite->Failed();
  return unit->Failed();
}

std::string testLeaf(std::string_view name) {
  std::string leaf = stem(name);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    leaf += "_" + element(info->test_suite_name()) + "_" + element(info->name());
  return leaf;
}

std::string suiteLeaf(std::string_view name) {
  auto* unit = ::testing::UnitTest::GetInstance();
  std::string leaf = stem(name);
  if (const auto* info = unit->current_test_info()) {
    leaf += "_" + element(info->test_suite_name());
  } else if (const auto* suite = unit->current_test_suite()) {
    leaf += "_" + element(suite->name());
  }
  return leaf;
}

}  // namespace

ScratchDir::ScratchDir(std::string_view name)
    : ScratchDir(fs::path(::testing::TempDir()) / testLeaf(name), Scope::test) {}

ScratchDir ScratchDir::forSuite(std::string_view name) {
  return ScratchDir(fs::path(::testing::TempDir()) / suiteLeaf(name), Scope::suite);
}

ScratchDir::ScratchDir(fs::path path, Scope scope) : path_(std::move(path)), scope_(scope) {
  std::error_code ec;
  // A path that does not exist is no error for remove_all, so ec stops the creation just when old
  // content could not be cleared.
  fs::remove_all(path_, ec);
  if (!ec) fs::create_directories(path_, ec);
  if (ec) ADD_FAILURE() << "cannot make the scratch folder " << path_ << ": " << ec.message();
}

// A moved-from fs::path has an unspecified value, so exchange sets it empty; otherwise two objects
// could delete one folder.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), scope_(other.scope_) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far is judged by its own scope_, so it must go before scope_ is
    // overwritten.
    release();
    path_ = std::exchange(other.path_, fs::path());
    scope_ = other.scope_;
  }
  return *this;
}

ScratchDir::~ScratchDir() { release(); }

void ScratchDir::release() {
  if (path_.empty()) return;
  const fs::path path = std::exchange(path_, fs::path());
  if (failed(scope_ == Scope::suite)) {
    std::fprintf(stderr, "scratch folder kept: %s\n", path.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) ADD_FAILURE() << "cannot remove the scratch folder " << path << ": " << ec.message();
}

}  // namespace lv
