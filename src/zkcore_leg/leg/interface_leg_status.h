#pragma once
// InterfaceLegStatus: the status record a node reports for an interface leg.
// It extends a LegStatus one to one (sharing its id) and adds nothing: every
// field, default and operation is LegStatus's (see status.h); only its type,
// and so the end of its text form ("... Interface leg status"), differs.

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::leg {

class InterfaceLegStatus : public platform::RecordOf<InterfaceLegStatus, LegStatus> {
 public:
  static const platform::RecordType& record_type();
};

}  // namespace zkcore::leg
