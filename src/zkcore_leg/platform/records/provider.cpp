/*
 * Defines the stored fields of mobile broadband providers and of their connection profiles, and
 * looks a provider up by network code. The two records do not refer to each other. The lookup
 * leaves matching and ordering to the store and loads at most one provider.
 */
#include "zkcore_leg/platform/records/provider.h"

#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {

const RecordType& MobileBroadbandProviderProfile::record_type() {
  // The name and the APN are required, while the username and password may be left blank.
  static const RecordType type = define_record_type<MobileBroadbandProviderProfile>({
      .app_label = "zkcore",
      .name = "MobileBroadbandProviderProfile",
      .verbose_name = "mobile broadband provider profile",
      .fields =
          {
              field<&MobileBroadbandProviderProfile::name>("name", FieldKind::text, {.max_length = 100}),
              field<&MobileBroadbandProviderProfile::apn>("apn", FieldKind::text,
                                                          {.max_length = 100, .verbose_name = "APN"}),
              field<&MobileBroadbandProviderProfile::apn_username>(
                  "apn_username", FieldKind::text, {.blank = true, .max_length = 100, .verbose_name = "APN username"}),
              field<&MobileBroadbandProviderProfile::apn_password>(
                  "apn_password", FieldKind::text, {.blank = true, .max_length = 100, .verbose_name = "APN password"}),
          },
  });
  return type;
}

// For example "Example (APN internet)"; the APN username is left out as well as the password.
std::string MobileBroadbandProviderProfile::str() const { return name + " (APN " + apn + ")"; }

const RecordType& MobileBroadbandProvider::record_type() {
  // Six characters hold the longest network code, a three-digit MCC followed by a three-digit MNC.
  static const RecordType type = define_record_type<MobileBroadbandProvider>({
      .app_label = "zkcore",
      .name = "MobileBroadbandProvider",
      .verbose_name = "mobile broadband provider",
      .fields =
          {
              field<&MobileBroadbandProvider::name>("name", FieldKind::text, {.max_length = 100}),
              field<&MobileBroadbandProvider::network_ids>(
                  "network_ids", FieldKind::text_array,
                  {.element_max_length = 6, .element_verbose_name = "Network ID", .verbose_name = "network IDs"}),
          },
  });
  return type;
}

std::unique_ptr<MobileBroadbandProvider> MobileBroadbandProvider::first_with_network_id(Session& session,
                                                                                        std::string_view code) {
  // The code is matched as a whole element of the array: "23415" finds a provider holding
  // {"23410", "23415"}, but not one holding only "234150". Ordering by id keeps the answer stable
  // when several providers share a code.
  return objects(session).filter("network_ids__contains", TextArray{std::string(code)}).order_by({"id"}).first();
}

}  // namespace zkcore::platform
