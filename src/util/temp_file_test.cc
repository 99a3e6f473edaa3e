#include "util/temp_file.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-tempfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    prefix_ = (dir_ / "t-").string();
    if (const char* t = std::getenv("TMPDIR")) {
      savedTmp_ = t;
    }
  }
  void TearDown() override {
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  size_t files() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
  std::string prefix_;
  std::optional<std::string> savedTmp_;
};

TEST_F(TempFileTest, RemovedUnlessReleasedOrRemovedEarlier) {
  std::string kept;
  {
    Result<TempFile> t = TempFile::create(prefix_, "t-*");
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_TRUE(t.value().path().starts_with(prefix_));
    EXPECT_EQ(t.value().path().size(), prefix_.size() + 6);
    struct stat st {};
    ASSERT_EQ(::fstat(t.value().fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(files(), 1u);
  }
  EXPECT_EQ(files(), 0u);
  {
    Result<TempFile> t = TempFile::create(prefix_, "t-*");
    ASSERT_TRUE(t.ok());
    TempFile moved(std::move(t).value());
    kept = moved.path();
    moved.release();
  }
  EXPECT_TRUE(fs::exists(kept));
  fs::remove(kept);
  {
    Result<TempFile> t = TempFile::create(prefix_, "t-*");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value().remove(), 0);
    EXPECT_EQ(files(), 0u);
    EXPECT_EQ(t.value().remove(), ENOENT);
  }
}

TEST_F(TempFileTest, CreateFailsWithTheGivenName) {
  Result<TempFile> t = TempFile::create((dir_ / "missing" / "t-").string(), "somewhere/t-*");
  EXPECT_EQ(t.error().text(), "open somewhere/t-*: no such file or directory");
}

TEST_F(TempFileTest, TempDirEndsInOneSlash) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string want;
  } cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/x", "/x/"}, {"/x/", "/x/"}, {"/", "/"}};
  for (const Case& c : cases) {
    if (c.env == nullptr) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", c.env, 1);
    }
    EXPECT_EQ(tempDir(), c.want) << (c.env ? c.env : "(unset)");
  }
}

}  // namespace
}  // namespace util
