// Fuzzes node reports as legctl status report takes them: any bytes, split
// into FIELD=VALUE lines, stored as the bonder's report about a mobile
// broadband leg (the status type with the most kinds of field: addresses,
// timestamps, JSON, lists) either store or are refused with a usage error or
// a validation error naming the field; nothing else may escape. Each input
// runs in a transaction that is rolled back.

#include <sstream>
#include <string>
#include <vector>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/leg/install.h"
#include "zkcore_leg/leg/mobile_broadband_leg.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/store/transactions.h"

namespace {

struct Target {
  Target() : host({.store_url = "sqlite::memory:"}) {
    zkcore::leg::install(host);
    for (const char* name : {"BANDWIDTH_ADAPTATION_WARN", "BANDWIDTH_ADAPTATION_LIMIT"}) {
      host.settings().set(name, std::int64_t{50});
    }
    for (const char* name : {"BANDWIDTH_ADAPTATION_PACKET_LOSS_THRESHOLD", "PACKET_LOSS_REMOVAL_THRESHOLD"}) {
      host.settings().set(name, 5.0);
    }
    session = std::make_unique<zkcore::platform::Session>(host, zkcore::platform::SessionPurpose::migration);
    zkcore::platform::migrate(*session);
    auto space = stored<zkcore::platform::Space>();
    auto bonder = stored<zkcore::platform::Bonder>();
    node = *bonder->id;
    auto bond = zkcore::platform::create<zkcore::platform::Bond>(*session);
    bond->space.set_id(space->id);
    bond->bonder.set_id(bonder->id);
    zkcore::platform::save_record(*bond);
    auto profile = zkcore::platform::create<zkcore::platform::MobileBroadbandProviderProfile>(*session);
    profile->name = "fuzz";
    zkcore::platform::save_record(*profile);
    leg = zkcore::platform::create<zkcore::leg::MobileBroadbandLeg>(*session);
    leg->bond.set_id(bond->id);
    leg->provider.set_id(profile->id);
    leg->tunnel_port = 5000;
    zkcore::platform::save_record(*leg);
  }

  template <class T>
  std::unique_ptr<T> stored() {
    auto record = zkcore::platform::create<T>(*session);
    zkcore::platform::save_record(*record);
    return record;
  }

  zkcore::platform::Host host;
  std::unique_ptr<zkcore::platform::Session> session;
  std::unique_ptr<zkcore::leg::MobileBroadbandLeg> leg;
  std::int64_t node = 0;
};

std::vector<std::string> lines(const std::uint8_t* data, std::size_t size) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> out;
  for (std::string line; std::getline(text, line);) out.push_back(line);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Target target;
  zkcore::platform::Atomic discarded(target.session->transactions());
  try {
    zkcore::app::store_report(*target.session, *target.leg, target.node, lines(data, size), target.host.clock());
  } catch (const zkcore::app::InputError&) {
    // A field that does not exist or may not be set.
  } catch (const zkcore::platform::ValidationError&) {
    // A value refused, by field.
  }
  return 0;
}
