// A machine-wide named lock: an advisory lock (flock) on a file named after
// the lock in the user's runtime directory. It is held for the life of the
// object (and so of the process that keeps it) and vanishes with the process,
// even when the process is killed. A lock on a file at a given place (the
// home's own lock) works the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tillbase::process {

// Where named locks live: $XDG_RUNTIME_DIR when set and non-empty, else
// /run/user/UID when it is the user's own directory, else /tmp/tillbase-UID,
// a directory of the user's own with mode 0700 (created when missing). Throws
// when that directory is not the user's own private directory (someone else
// made it, or it is a link): a lock file there could be held or replaced by
// another user.
std::filesystem::path RuntimeDirectory();

class NamedLock {
 public:
  // Takes the lock, or returns nothing when another process holds it.
  // Throws when the lock file cannot be opened at all.
  static std::optional<NamedLock> TryAcquire(const std::string& name);
  // The same for a lock file at `path`.
  static std::optional<NamedLock> TryAcquireFile(const std::filesystem::path& path);
  // True when some process holds the lock (it is not taken by this call).
  static bool IsHeld(const std::string& name);

  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  ~NamedLock();

  void Release();
  const std::filesystem::path& path() const { return path_; }

 private:
  NamedLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace tillbase::process
