#include "util/temp_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whatever holds the name is replaced by a file; nothing is opened or
// followed, and only the page and the untouched victim are left.
TEST_F(TempFileTest, ReplaceFilePutsAFileInPlaceOfWhateverHeldTheName) {
  struct ReplaceCase {
    std::string name;
    std::function<void(const fs::path& page, const fs::path& victim)> make;
  };
  const std::vector<ReplaceCase> cases = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a longer file",
       [](const fs::path& p, const fs::path&) { std::ofstream(p) << std::string(10000, 'o'); }},
      {"a link to a file", [](const fs::path& p, const fs::path& v) { fs::create_symlink(v, p); }},
      {"a dangling link",
       [](const fs::path& p, const fs::path& v) {
         fs::create_symlink(v.string() + "-missing", p);
       }},
      {"a named pipe",
       [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a hard link", [](const fs::path& p, const fs::path& v) { fs::create_hard_link(v, p); }},
  };
  const fs::path page = dir_ / "tool.3";
  const fs::path victim = dir_ / "victim";
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(victim) << "precious";
    c.make(page, victim);
    ASSERT_FALSE(replaceFile(page.string(), "new page"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(page)));
    EXPECT_EQ(contentOf(page), "new page");
    EXPECT_EQ(contentOf(victim), "precious");
    EXPECT_EQ(files(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  }
}

TEST_F(TempFileTest, ReplaceFileFailsForAFolderOrAMissingOne) {
  fs::create_directory(dir_ / "dir.3");
  const std::string dir = (dir_ / "dir.3").string();
  EXPECT_EQ(replaceFile(dir, "x").text(), "open " + dir + ": is a directory");
  const std::string missing = (dir_ / "missing" / "p.3").string();
  EXPECT_EQ(replaceFile(missing, "x").text(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(files(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_ / "dir.3"));
}

}  // namespace
}  // namespace util
