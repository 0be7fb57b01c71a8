#pragma once
// A concrete leg type for tests only, standing in for the real leg types: a
// Leg subtype with no fields of its own, so tests of the leg lifecycle need
// no interface, modem or provider records. Register it with the host before
// migrating (LegStoreTest::extra_types).

#include <string>

#include "zkcore_leg/leg/leg.h"

namespace test_support {

class ConcreteLeg : public zkcore::platform::RecordOf<ConcreteLeg, zkcore::leg::Leg> {
 public:
  static const zkcore::platform::RecordType& record_type() {
    static const zkcore::platform::RecordType type = zkcore::platform::define_record_type<ConcreteLeg>({
        .app_label = "zkcore",
        .name = "ConcreteLeg",
        .verbose_name = "concrete leg",
        .parent = &zkcore::leg::Leg::record_type(),
        .fields = {},
    });
    return type;
  }
  std::string get_type_str() const override { return "concreteleg"; }
};

}  // namespace test_support
