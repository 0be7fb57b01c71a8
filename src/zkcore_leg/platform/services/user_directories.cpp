#include "zkcore_leg/platform/services/user_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace zkcore::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The account database is asked when HOME gives no absolute path. The strings of `entry` live in
// `buffer`, so the path is copied out before it goes. A missing account entry leaves `found` null
// with a return of 0, hence both checks.
std::optional<std::filesystem::path> home() {
  if (auto path = absolute_variable("HOME")) return path;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  std::filesystem::path path(found->pw_dir);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> base_folder(const char* variable, const char* under_home) {
  if (auto path = absolute_variable(variable)) return path;
  if (auto path = home()) return *path / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_config_home() { return base_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> user_data_home() { return base_folder("XDG_DATA_HOME", ".local/share"); }

void create_owner_only_directories(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  // Walks upwards to the first folder that exists: for /a/b/c with /a present it collects /a/b/c,
  // then /a/b. A relative path ends at its empty parent.
  for (std::filesystem::path path = folder; !path.empty() && !std::filesystem::exists(path);
       path = path.parent_path()) {
    missing.push_back(path);
    // A root is its own parent, so without this stop a missing root would loop forever.
    if (path == path.parent_path()) break;
  }
  // Outermost first.
  std::reverse(missing.begin(), missing.end());
  for (const std::filesystem::path& path : missing) {
    // mkdir applies the umask, which may take away the owner's own access;
    // chmod then sets exactly 0700 on the folder this call made.
    if (mkdir(path.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;  // made by another process meanwhile
      throw std::system_error(errno, std::generic_category(), "cannot create the folder " + path.string());
    }
    if (chmod(path.c_str(), S_IRWXU) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot make the folder " + path.string() + " private");
    }
  }
}

}  // namespace zkcore::platform
