#include "selfupdate/program.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace selfupdate {
namespace {

namespace fs = std::filesystem;

// A folder with one executable "tool" and one plain file "data", and $PATH
// set per case; the old $PATH comes back afterwards.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zv-lookpath-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "tool") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir_ / "tool", fs::perms::owner_all);
    // A stream creates files without execute permission, which makes "data" a name that exists but
    // cannot be run.
    std::ofstream(dir_ / "data") << "x";
    if (const char* p = std::getenv("PATH")) {
      saved_ = p;
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  // Stays empty when $PATH was not set at all, which getenv reports as null; a set but empty $PATH
  // is kept as an empty string.
  std::optional<std::string> saved_;
};

TEST_F(LookPathTest, FindsOnlyAbsoluteExecutableMatches) {
  const std::string d = dir_.string();
  // An empty $PATH has no entry to search, so it gives "not found". A name with a slash skips the
  // search, so its error is about that file itself.
  struct Case {
    std::string path;
    std::string file;
    std::string want;  // the found path, or the error text
    bool ok;
  } cases[] = {
      {"/nonexistent:" + d, "tool", d + "/tool", true},
      {d, "data", "exec: \"data\": executable file not found in $PATH", false},
      {d, "none", "exec: \"none\": executable file not found in $PATH", false},
      {"", "tool", "exec: \"tool\": executable file not found in $PATH", false},
      {d, d + "/tool", d + "/tool", true},
      {d, d + "/data", "exec: \"" + d + "/data\": permission denied", false},
      {d, d, "exec: \"" + d + "\": is a directory", false},
  };
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    util::Result<std::string> r = lookPath(c.file);
    ASSERT_EQ(r.ok(), c.ok) << c.path << " " << c.file;
    EXPECT_EQ(c.ok ? r.value() : r.error().text(), c.want) << c.path << " " << c.file;
  }
}

TEST_F(LookPathTest, RefusesAMatchInARelativeDirectory) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  // An empty entry means the current directory: ":/nonexistent" begins with one and
  // "/nonexistent::" ends with them, so "tool" is found there and refused.
  for (const char* path : {".", ":/nonexistent", "/nonexistent::"}) {
    ::setenv("PATH", path, 1);
    util::Result<std::string> r = lookPath("tool");
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().text(),
              "exec: \"tool\": cannot run executable found relative to current directory")
        << path;
  }
  fs::current_path(old);
}

TEST(WaitStatusText, ExitSignalOrRawStatus) {
  // On Linux the exit code sits in bits 8 to 15 of a wait status, the signal number in the low 7
  // bits, and 0x80 marks a core dump.
  EXPECT_EQ(waitStatusText(3 << 8), "exit status 3");
  EXPECT_EQ(waitStatusText(SIGKILL), "signal: killed");
  EXPECT_EQ(waitStatusText(SIGSEGV | 0x80), "signal: segmentation fault (core dumped)");
}

TEST(RunProgram, SucceedsOnlyOnExitZero) {
  EXPECT_FALSE(runProgram({"/bin/sh", "-c", "exit 0"}));
  util::Error err = runProgram({"/bin/sh", "-c", "exit 7"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "exit status 7");
}

// The input arrives whole and then ends; without one the program reads an
// empty standard input, and one the pipe cannot hold is refused unstarted.
TEST(RunProgram, StandardInputIsTheGivenTextOrEmpty) {
  ProgramOptions opts;
  opts.input = "url = \"http://u:p@h/x\"\n";
  EXPECT_FALSE(runProgram({"/bin/sh", "-c",
                           "read -r l && [ \"$l\" = 'url = \"http://u:p@h/x\"' ] "
                           "&& ! read -r l"},
                          opts));
  EXPECT_FALSE(runProgram({"/bin/sh", "-c", "! read -r l"}));
  opts.input = std::string(size_t{8} << 20, 'x');
  util::Error err = runProgram({"/bin/sh", "-c", "exit 0"}, opts);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write /bin/sh input: argument list too long");
}

}  // namespace
}  // namespace selfupdate
