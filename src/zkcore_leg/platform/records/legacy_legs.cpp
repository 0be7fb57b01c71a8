/*
 * Defines the stored shape of four record types through one template, so that they differ only in
 * name and verbose name. Each type is built on the first call of its record_type(), and later
 * calls return the same object.
 */
#include "zkcore_leg/platform/records/legacy_legs.h"

namespace zkcore::platform {
namespace {

// T needs a `note` member for the field to bind to; a change to the field here changes all four
// records.
template <class T>
RecordType legacy_leg_type(const char* name, const char* verbose_name) {
  return define_record_type<T>({
      .app_label = "zkcore",
      .name = name,
      .verbose_name = verbose_name,
      .fields = {field<&T::note>("note", FieldKind::text, {.blank = true, .max_length = 200})},
  });
}

}  // namespace

const RecordType& DHCPLeg::record_type() {
  static const RecordType type = legacy_leg_type<DHCPLeg>("DHCPLeg", "DHCP leg");
  return type;
}

const RecordType& StaticLeg::record_type() {
  static const RecordType type = legacy_leg_type<StaticLeg>("StaticLeg", "static leg");
  return type;
}

const RecordType& PPPoELeg::record_type() {
  static const RecordType type = legacy_leg_type<PPPoELeg>("PPPoELeg", "PPPoE leg");
  return type;
}

const RecordType& LegacyMobileBroadbandLeg::record_type() {
  static const RecordType type =
      legacy_leg_type<LegacyMobileBroadbandLeg>("LegacyMobileBroadbandLeg", "legacy mobile broadband leg");
  return type;
}

}  // namespace zkcore::platform
