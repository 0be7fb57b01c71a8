// The files of a SQLite store hold secrets (SIM PINs, PPPoE passwords): legctl
// creates every one of them readable and writable by its owner only, whatever
// the umask, and leaves the mode of a file that exists alone.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/store/connection.h"

namespace {

namespace fs = std::filesystem;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// "0600": modes in octal, as a failure shows them.
std::string octal(mode_t mode) { return fmt::format("{:04o}", mode); }

std::map<std::string, std::string> file_modes(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat status {};
    if (stat(entry.path().c_str(), &status) == 0) out[entry.path().filename().string()] = octal(status.st_mode & 07777);
  }
  return out;
}

struct Case {
  const char* name;
  mode_t umask;
  // The mode of a store file made (empty) before legctl runs; 0: none.
  mode_t existing_store_mode;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StoreFileModesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (test_support::store_kind() != test_support::StoreKind::sqlite) GTEST_SKIP() << "store files are SQLite's";
  }

  int legctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()});
    auto outcome = test_support::run_legctl(output_.path(), {{args, {"LEGCTL_LOG_LEVEL=warning"}}}).front();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.status;
  }

  std::string url() const { return "sqlite:" + (store_.path() / "store.sqlite3").string(); }

  test_support::TempDir store_;
  test_support::TempDir output_;
};

TEST_P(StoreFileModesTest, EveryFileLegctlCreatesIsOwnerOnly) {
  const Case& c = GetParam();
  ScopedUmask mask(c.umask);
  const fs::path database = store_.path() / "store.sqlite3";
  if (c.existing_store_mode != 0) {
    int fd = open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.existing_store_mode), 0);
    close(fd);
  }
  const std::string store_mode = octal(c.existing_store_mode != 0 ? c.existing_store_mode : 0600);

  ASSERT_EQ(legctl({"migrate"}), 0);
  ASSERT_EQ(legctl({"loaddata", EXAMPLES_DIR "/surroundings.json"}), 0);
  ASSERT_EQ(legctl({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "sim_pin=1234"}), 0);
  // The -wal and -shm files last as long as a connection is open; these two
  // keep them for a last write by legctl and the look at the modes after it.
  auto store_connection = zkcore::platform::connect(url());
  auto cache_connection = zkcore::platform::connect(url() + ".cache");
  ASSERT_EQ(legctl({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1", "sim_pin=5678"}), 0);

  const std::map<std::string, std::string> expected = {
      {"store.sqlite3", store_mode},
      {"store.sqlite3-wal", store_mode},
      {"store.sqlite3-shm", store_mode},
      {"store.sqlite3.cache", "0600"},
      {"store.sqlite3.cache-wal", "0600"},
      {"store.sqlite3.cache-shm", "0600"},
      {"store.sqlite3.leg_tunnel_port_allocation.lock", "0600"},
  };
  EXPECT_EQ(file_modes(store_.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Umasks, StoreFileModesTest,
                         ::testing::Values(Case{"umask_022", 022, 0}, Case{"umask_000", 0, 0},
                                           Case{"umask_277", 0277, 0}, Case{"existing_store_0644", 0, 0644}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
