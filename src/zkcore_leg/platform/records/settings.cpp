/*
 * Defines the server-wide settings record and fetches it, creating it on first use. The starting
 * speeds come from the field definitions, 100000 kbit/s down and 10000 up, not from the zeroes in
 * the class.
 */
#include "zkcore_leg/platform/records/settings.h"

#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {

const RecordType& Settings::record_type() {
  static const RecordType type = define_record_type<Settings>({
      .app_label = "zksettings",
      .name = "Settings",
      .verbose_name = "settings",
      .fields =
          {
              field<&Settings::default_leg_down_speed>(
                  "default_leg_down_speed", FieldKind::floating,
                  {.default_value = 100000.0, .min_value = 0, .help_text = "kbit/s"}),
              field<&Settings::default_leg_up_speed>("default_leg_up_speed", FieldKind::floating,
                                                     {.default_value = 10000.0, .min_value = 0, .help_text = "kbit/s"}),
          },
  });
  return type;
}

std::unique_ptr<Settings> Settings::get(Session& session) {
  // Without the ordering, repeated calls could return different records when two are stored.
  if (auto stored = objects(session).order_by({"id"}).first()) return stored;
  auto created = create<Settings>(session);
  // Saved before it is returned, so that later calls find this record instead of creating another.
  save_record(*created);
  return created;
}

}  // namespace zkcore::platform
