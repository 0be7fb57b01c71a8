#pragma once
// A fault for tests of what follows a commit: a trigger in the store that
// refuses every write taking a port out of the shared cache's reserved-port
// list, so that the after-commit release of a saved leg's port fails while
// the save itself (which adds its port to the list) commits. Both stores.

#include <string>

namespace test_support {

// Installs the trigger where the shared cache of the store at `url` lives
// (see cache_store.h).
void refuse_port_releases(const std::string& url);

}  // namespace test_support
