/*
 * Defines a status record type with no fields of its own, built at the first call with LegStatus's
 * type as parent.
 */
#include "zkcore_leg/leg/interface_leg_status.h"

namespace zkcore::leg {

const platform::RecordType& InterfaceLegStatus::record_type() {
  static const platform::RecordType type = platform::define_record_type<InterfaceLegStatus>({
      .app_label = "zkcore",
      .name = "InterfaceLegStatus",
      .verbose_name = "Interface leg status",
      .parent = &LegStatus::record_type(),
      .fields = {},
  });
  return type;
}

}  // namespace zkcore::leg
