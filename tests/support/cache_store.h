#pragma once
// The store that holds the shared cache of a test store, for tests that
// reach into the cache's table (legctl_cache) themselves.

#include <memory>
#include <string>

#include "zkcore_leg/platform/store/connection.h"

namespace test_support {

// A connection to where the shared cache of the store at `url` lives: the
// store itself on PostgreSQL, a file of its own beside a SQLite store
// (created when missing), with the cache's table created if no process has
// used it yet.
std::unique_ptr<zkcore::platform::Connection> connect_cache_store(const std::string& url);

}  // namespace test_support
