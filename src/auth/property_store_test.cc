#include "auth/property_store.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/small_file.h"

namespace auth {
namespace {

namespace fs = std::filesystem;

// Each case gets a HOME of its own, so the saved state is its alone.
class PropertyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-props-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    const char* old = std::getenv("HOME");
    oldHome_ = old != nullptr ? old : "";
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    fs::remove_all(home_);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home_ + "/.zvelk")) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string home_;
  std::string oldHome_;
};

TEST_F(PropertyStoreTest, ContentTheReaderWouldRefuseKeepsTheOldOne) {
  ASSERT_FALSE(SaveProperty("zvelk", "otoken", "old"));
  // Exactly the reader's limit is still read back; one byte more is not.
  const std::string fits(util::kSmallFileLimit, 'a');
  ASSERT_FALSE(SaveProperty("zvelk", "otoken", fits));
  EXPECT_EQ(LoadProperty("zvelk", "otoken").value(), fits);

  util::Error err = SaveProperty("zvelk", "otoken", fits + "a");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write " + home_ + "/.zvelk/.otoken: larger than 1 MiB, which a saved " +
                            "login cannot be");
  EXPECT_EQ(LoadProperty("zvelk", "otoken").value(), fits);
  EXPECT_EQ(names(), std::vector<std::string>{".otoken"});
}

TEST_F(PropertyStoreTest, EndingSignalWhileSavingRemovesTheFreshFile) {
  ASSERT_FALSE(SaveProperty("zvelk", "otoken", "old"));
  pid_t pid = ::fork();
  if (pid == 0) {
    // The write passes the file-size limit, whose signal is turned into a
    // SIGTERM at that very moment: the fresh file exists and is being
    // written.
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::kill(::getpid(), SIGTERM); };
    ::sigaction(SIGXFSZ, &sa, nullptr);
    rlimit small{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)SaveProperty("zvelk", "otoken", std::string(4096, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(names(), std::vector<std::string>{".otoken"});
  EXPECT_EQ(LoadProperty("zvelk", "otoken").value(), "old");
}

TEST_F(PropertyStoreTest, TheLockIsHeldUntilItsDescriptorCloses) {
  // flock locks belong to the open file: another opening of the folder is
  // another would-be holder, as another process is.
  auto tryLock = [&] {
    util::OwnedFd other(::open((home_ + "/.zvelk").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  };
  auto held = LockAppData("zvelk");
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_EQ(tryLock(), EWOULDBLOCK);
  held.value().close();
  EXPECT_EQ(tryLock(), 0);
}

}  // namespace
}  // namespace auth
