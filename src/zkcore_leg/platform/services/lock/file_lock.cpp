/*
 * Excludes other processes with one flock file per lock name, its path built from the database's.
 * Acquiring opens the file, polls flock until the deadline and parks the descriptor in held_;
 * releasing erases that entry. The files stay on disk, because unlinking one would let two
 * processes lock different files under the same path.
 */
#include "zkcore_leg/platform/services/lock/file_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/owner_only_file.h"

namespace zkcore::platform {
namespace {

using namespace std::chrono_literals;
using Clock = CrossProcessLock::Clock;

constexpr auto first_backoff = 1ms;
constexpr auto longest_backoff = 20ms;

bool kept_in_file_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// `name` as a part of a file name: letters, digits, '-' and '_' kept, every
// other byte as '%' and two upper-case hex digits.
std::string file_name_part(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (kept_in_file_name(byte)) {
      out += c;
    } else {
      // '%' is escaped too, so different names never give the same text: "a/b" becomes "a%2Fb",
      // while "a%2Fb" becomes "a%252Fb".
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // The source is left with -1, so its destructor does not close the descriptor that moved on.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void fail(const char* what, const std::string& path) {
  throw StoreError(fmt::format("cannot {} the lock file '{}': {}", what, path, std::strerror(errno)));
}

// Polls with a growing pause, so that a short wait ends soon and a long one
// costs little.
bool flock_until(int fd, const std::string& path, Clock::time_point deadline) {
  Clock::duration pause = first_backoff;
  for (;;) {
    // LOCK_NB because a blocking flock takes no timeout. Trying before looking at the clock gives
    // even a past deadline one attempt.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail("lock", path);
    auto now = Clock::now();
    if (now >= deadline) return false;
    // Pauses run 1, 2, 4, 8, 16, then 20 ms, each cut to the time left, so a last attempt follows
    // at the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, longest_backoff);
  }
}

class FileLock final : public CrossProcessLock {
 public:
  explicit FileLock(std::string database_path) : database_path_(std::move(database_path)) {}

  bool acquire_until(const std::string& name, Clock::time_point deadline) override {
    std::string path = database_path_ + "." + file_name_part(name) + ".lock";
    // Without O_CLOEXEC, a program started by this process could inherit the descriptor and keep
    // the lock after release.
    FileDescriptor file(open_creating_owner_only(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) fail("open", path);
    if (!flock_until(file.get(), path, deadline)) return false;
    // Taken only after the wait, so waiting for one name does not block other names.
    std::lock_guard guard(mutex_);
    held_.emplace(name, std::move(file));
    return true;
  }

  // Closing the descriptor releases the flock.
  void release(const std::string& name) override {
    std::lock_guard guard(mutex_);
    held_.erase(name);
  }

  StatementCounts counts() const override { return {}; }

 private:
  const std::string database_path_;
  std::mutex mutex_;
  std::map<std::string, FileDescriptor> held_;
};

}  // namespace

std::unique_ptr<CrossProcessLock> open_file_lock(std::string database_path) {
  return std::make_unique<FileLock>(std::move(database_path));
}

}  // namespace zkcore::platform
