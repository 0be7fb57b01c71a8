#pragma once
// What legctl serve sets up of its process before it serves: the limits a
// long-lived server meets that a short command does not.

#include <optional>
#include <string>

namespace zkcore::serve {

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, which
// ends the process by default; ignored, the write fails with EFBIG instead,
// as on a full disk, and the service goes on.
void ignore_file_size_signal();

// Raises the soft limit on open files to the hard one and returns it.
long raise_descriptor_limit();

// A warning when `descriptors` is too few for `connections` client
// connections beside `store_connections` and the process's own files (64);
// nullopt when it is enough.
std::optional<std::string> descriptor_shortage(long descriptors, int connections, int store_connections);

}  // namespace zkcore::serve
