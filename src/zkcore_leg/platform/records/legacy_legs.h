#pragma once
// The records of legs in their legacy forms: one record per leg kind, stored
// under the id of the leg it describes, so that the leg module finds a leg's
// legacy record by the leg's id. Each holds only a note; a missing one is
// its type's DoesNotExist when read. Not thread-safe, like every record
// instance.

#include <string>

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

class DHCPLeg : public RecordOf<DHCPLeg> {
 public:
  static const RecordType& record_type();
  std::string note;
};

class StaticLeg : public RecordOf<StaticLeg> {
 public:
  static const RecordType& record_type();
  std::string note;
};

class PPPoELeg : public RecordOf<PPPoELeg> {
 public:
  static const RecordType& record_type();
  std::string note;
};

class LegacyMobileBroadbandLeg : public RecordOf<LegacyMobileBroadbandLeg> {
 public:
  static const RecordType& record_type();
  std::string note;
};

}  // namespace zkcore::platform
