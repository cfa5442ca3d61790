/*
 * Tests NamedLock, a per-name lock kept as a file in the runtime directory, and RuntimeDirectory,
 * which finds that directory. Each test points XDG_RUNTIME_DIR at a fresh per-process temporary
 * directory and restores the previous value afterwards, so lock files stay out of the real one.
 */
#include "server/process/named_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tillbase::process {
namespace {

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::path(::testing::TempDir()) / ("named_lock_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string old_;
};

TEST_F(NamedLockTest, HeldUntilReleasedAndFreeAfterwards) {
  EXPECT_FALSE(NamedLock::IsHeld("Keppa_Mutex_Pinnor_Tillbase"));
  auto lock = NamedLock::TryAcquire("Keppa_Mutex_Pinnor_Tillbase");
  ASSERT_TRUE(lock.has_value());
  // The lock file sits directly in the runtime directory under the given name.
  EXPECT_EQ(lock->path(), dir_ / "Keppa_Mutex_Pinnor_Tillbase");
  EXPECT_TRUE(NamedLock::IsHeld("Keppa_Mutex_Pinnor_Tillbase"));
  // A second TryAcquire fails even within the same process while the first is held.
  EXPECT_FALSE(NamedLock::TryAcquire("Keppa_Mutex_Pinnor_Tillbase").has_value());
  EXPECT_FALSE(NamedLock::IsHeld("KeppaCRMServer"));  // other names are other locks

  // A move keeps the lock held; only Release on the new owner frees it.
  NamedLock moved = std::move(*lock);
  EXPECT_TRUE(NamedLock::IsHeld("Keppa_Mutex_Pinnor_Tillbase"));
  moved.Release();
  EXPECT_FALSE(NamedLock::IsHeld("Keppa_Mutex_Pinnor_Tillbase"));
  EXPECT_TRUE(NamedLock::TryAcquire("Keppa_Mutex_Pinnor_Tillbase").has_value());
}

TEST_F(NamedLockTest, GoesAwayWithAKilledProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  // The child takes the lock, reports through the pipe whether it got it, then waits to be killed
  // without releasing.
  if (child == 0) {
    auto lock = NamedLock::TryAcquire("probe");
    char c = lock ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, '1');
  EXPECT_TRUE(NamedLock::IsHeld("probe"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // A lock whose holder was killed counts as free again without any Release.
  EXPECT_FALSE(NamedLock::IsHeld("probe"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(NamedLockTest, UnusableDirectoryIsAnError) {
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "missing").c_str(), 1);
  // A runtime directory that does not exist makes TryAcquire throw, while IsHeld only answers
  // false.
  EXPECT_THROW(NamedLock::TryAcquire("x"), std::runtime_error);
  EXPECT_FALSE(NamedLock::IsHeld("x"));
}

TEST_F(NamedLockTest, WithoutARuntimeDirectoryTheUsersOwnPrivateDirectory) {
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = RuntimeDirectory();
  const std::string uid = std::to_string(::geteuid());
  // The fallback is the user's /run/user entry or a tillbase- directory in /tmp, named by the
  // effective user id.
  EXPECT_TRUE(dir == std::filesystem::path("/run/user") / uid ||
              dir == std::filesystem::path("/tmp") / ("tillbase-" + uid))
      << dir;
  struct stat st {};
  // lstat does not follow a symlink, so this must be a real directory owned by the user with no
  // group or other write bit.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 022, 0u);  // nobody else may write there
}

TEST_F(NamedLockTest, ALockFileAtAPlace) {
  std::filesystem::path path = dir_ / "home.lock";
  auto lock = NamedLock::TryAcquireFile(path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(NamedLock::TryAcquireFile(path).has_value());
  lock->Release();
  EXPECT_TRUE(NamedLock::TryAcquireFile(path).has_value());
}

}  // namespace
}  // namespace tillbase::process
