/*
 * Defines the stored user record: a unique username of at most 150 characters, which also gives
 * the default order.
 */
#include "zkcore_leg/platform/records/user.h"

namespace zkcore::platform {

const RecordType& User::record_type() {
  static const RecordType type = define_record_type<User>({
      .app_label = "auth",
      .name = "User",
      .verbose_name = "user",
      .fields = {field<&User::username>("username", FieldKind::text, {.unique = true, .max_length = 150})},
      .ordering = {"username"},
  });
  return type;
}

}  // namespace zkcore::platform
