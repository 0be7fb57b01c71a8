#pragma once
// What legctl --version (-V) and `legctl version` print: the release, the
// commit it was built from and the store schema version it creates and reads,
//   legctl 1.0.0 (commit abc1234), store schema 1

#include <string>

namespace zkcore::cli {

// The commit legctl was built from (`git describe --always --dirty`), or
// "unknown" when it was built outside a git checkout. Defined in a source
// file written at build time.
extern const char* const kCommit;

std::string version_text();

}  // namespace zkcore::cli
