#pragma once
// Opening the files kept beside a store (a SQLite database, its cache, its
// lock files) so that a missing one is created readable and writable by its
// owner only: they hold secrets (passwords, PINs) or say who works on them.

namespace zkcore::platform {

// Opens `path` with `flags` (an access mode, O_CLOEXEC and the like; never
// O_CREAT), creating the file first when it is missing, with mode 0600
// whatever the umask. A file that exists keeps its mode. Returns the
// descriptor, or -1 with errno set, as open(2) does. Thread-safe; two
// processes creating the file at once both open the one file.
int open_creating_owner_only(const char* path, int flags);

}  // namespace zkcore::platform
