/*
 * Registers the leg's two record types after the surrounding records they refer to, then adds the
 * tuner records.
 */
#include "zkcore/leg/install.h"

#include "platform/records/install.h"
#include "zkcore/leg/leg.h"
#include "zkcore/leg/status.h"

namespace zkcore::leg {

void install(platform::Host& host) {
  platform::install_surrounding_records(host);
  host.registry().add(Leg::record_type());
  host.registry().add(LegStatus::record_type());
  platform::install_tuner_records(host);
}

}  // namespace zkcore::leg
