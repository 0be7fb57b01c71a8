#pragma once
// The user's folders for this tool's files, as the XDG base directory rules
// name them: configuration under $XDG_CONFIG_HOME (else ~/.config), data
// under $XDG_DATA_HOME (else ~/.local/share). A variable that is unset,
// empty or not an absolute path is ignored, as the rules say; the home is
// $HOME, else the home of the user's account.
//
// Each call reads the environment of that moment. Safe to call from several
// threads, unless another thread changes the environment meanwhile.

#include <filesystem>
#include <optional>

namespace zkcore::platform {

// The user's configuration folder; none when neither the variable nor a home
// gives one.
std::optional<std::filesystem::path> user_config_home();

// The user's data folder; likewise.
std::optional<std::filesystem::path> user_data_home();

// Creates `folder` and every missing folder above it, each readable,
// writable and searchable by its owner only (mode 0700, whatever the umask),
// as the rules ask of folders made for the user's files. Folders that exist
// keep their mode. Throws std::system_error naming the folder that could not
// be made.
void create_owner_only_directories(const std::filesystem::path& folder);

}  // namespace zkcore::platform
