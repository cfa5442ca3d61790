/*
 * Holds an exclusive flock on a file in a per-user runtime directory for as long as a NamedLock
 * owns the descriptor. RuntimeDirectory picks the directory, TryAcquire joins the lock's name to
 * it, and TryAcquireFile opens the file and locks it. IsHeld only probes, using a shared lock.
 * Moving an object hands over the descriptor and leaves -1 behind, so only one object closes it;
 * closing drops the lock but keeps the file.
 */
#include "server/process/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tillbase::process {
namespace {

int OpenLockFile(const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail when the last path element is a symbolic link, so a link placed
  // under the lock's name raises instead of locking its target.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot open lock file " + path.string() + ": " +
                             std::strerror(errno));
  }
  return fd;
}

// A directory (not a link) owned by the user that nobody else may write to.
bool IsPrivateDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat, not stat, so a link to a directory fails S_ISDIR. The mask 022 rejects write permission
  // for group or others.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

}  // namespace

std::filesystem::path RuntimeDirectory() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  const std::string uid = std::to_string(::geteuid());
  std::filesystem::path run_user = std::filesystem::path("/run/user") / uid;
  if (IsPrivateDirectory(run_user)) return run_user;
  std::filesystem::path own = std::filesystem::path("/tmp") / ("tillbase-" + uid);
  // EEXIST is accepted so a directory left by an earlier run is reused; the check below decides
  // whether it may be.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + own.string() + ": " + std::strerror(errno));
  }
  if (!IsPrivateDirectory(own)) {
    throw std::runtime_error(own.string() +
                             " is not a private directory of this user; remove it or set "
                             "XDG_RUNTIME_DIR");
  }
  return own;
}

std::optional<NamedLock> NamedLock::TryAcquire(const std::string& name) {
  return TryAcquireFile(RuntimeDirectory() / name);
}

std::optional<NamedLock> NamedLock::TryAcquireFile(const std::filesystem::path& path) {
  int fd = OpenLockFile(path);
  // LOCK_NB makes flock fail at once, instead of waiting, while another open file holds the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return NamedLock(fd, path);
}

bool NamedLock::IsHeld(const std::string& name) {
  std::filesystem::path path;
  try {
    path = RuntimeDirectory() / name;
  } catch (const std::exception&) {
    return false;  // no usable directory: nobody can hold a lock there
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // never created: nobody holds it
  // A shared lock conflicts only with an exclusive one, so failing here means some holder exists.
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);  // closing drops the probe's own lock, if it got one
  return held;
}

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    // Drops this object's own lock before taking over the other's descriptor, so it is not left
    // open.
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

NamedLock::~NamedLock() { Release(); }

void NamedLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // the file stays; an unlocked file means "not held"
    fd_ = -1;
  }
}

}  // namespace tillbase::process
