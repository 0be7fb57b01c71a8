// A process for the cache and lock tests to run several of against one store.
//
//   cache_lock_worker increment URL LOCK KEY COUNT
//       COUNT times: take LOCK, read the integer under KEY in the shared cache,
//       store it plus one, release LOCK. Waits up to 60 s for the lock, so
//       that a slow machine does not fail the count.
//   cache_lock_worker hold URL LOCK
//       takes LOCK, prints "locked" on stdout and sleeps until killed.
//
// Exits 0 when done, 1 with the error on stderr, 2 for wrong arguments.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "zkcore_leg/platform/services/named_lock.h"
#include "zkcore_leg/platform/services/shared_cache.h"

namespace {

constexpr int lock_timeout_ms = 60000;

void increment(const std::string& url, const std::string& lock_name, const std::string& key, int count) {
  auto lock = zkcore::platform::open_named_lock(url, {.timeout_ms = lock_timeout_ms});
  auto cache = zkcore::platform::open_shared_cache(url, {});
  for (int i = 0; i < count; ++i) {
    lock->lock(lock_name);
    cache->update_cache(key, cache->get_cache(key).get<int>() + 1);
    lock->unlock(lock_name);
  }
}

[[noreturn]] void hold(const std::string& url, const std::string& lock_name) {
  auto lock = zkcore::platform::open_named_lock(url, {.timeout_ms = lock_timeout_ms});
  lock->lock(lock_name);
  std::cout << "locked" << std::endl;
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "increment" && argc == 6) {
      increment(argv[2], argv[3], argv[4], std::stoi(argv[5]));
      return 0;
    }
    if (mode == "hold" && argc == 4) hold(argv[2], argv[3]);
    std::cerr << "usage: cache_lock_worker increment URL LOCK KEY COUNT | hold URL LOCK\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cache_lock_worker: " << e.what() << "\n";
    return 1;
  }
}
