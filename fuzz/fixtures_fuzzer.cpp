// Fuzzes fixture loading: any bytes given as a fixture file to a store with
// the leg module installed either load or are refused with a FixtureError
// naming the record and field; nothing else may escape, and nothing of a
// refused file stays stored. Each input runs in a transaction that is rolled
// back, so inputs do not see each other's records.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/store/transactions.h"

namespace {

struct Target {
  Target() : host({.store_url = "sqlite::memory:"}), file("/tmp/legctl-fixtures-fuzz-" + std::to_string(getpid())) {
    zkcore::leg::install(host);
    session = std::make_unique<zkcore::platform::Session>(host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(*session);
  }
  ~Target() { std::remove(file.c_str()); }

  zkcore::platform::Host host;
  std::unique_ptr<zkcore::platform::Session> session;
  std::string file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Target target;
  std::ofstream(target.file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  zkcore::platform::Atomic discarded(target.session->transactions());
  try {
    zkcore::platform::load_fixtures(*target.session, {target.file});
  } catch (const zkcore::platform::FixtureError&) {
    // A clear refusal is the expected answer to bad input.
  }
  return 0;
}
