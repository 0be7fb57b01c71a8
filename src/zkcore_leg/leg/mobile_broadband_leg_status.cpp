/*
 * Describes how a mobile broadband leg status is stored and derives two readings from what the
 * node reported. For the access modes, the JSON text in `modem_modes` is parsed, checked for shape
 * and reduced to a sorted set of texts, and each text becomes a (code, label) pair; without a
 * report the fixed catalogue takes its place. For the carrier, a usable reported name wins, and
 * otherwise the carrier code is looked up among the stored providers. Both readings work on the
 * fields of this one record and change nothing in it.
 */
#include "zkcore_leg/leg/mobile_broadband_leg_status.h"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "zkcore_leg/leg/radio_catalogue.h"
#include "zkcore_leg/platform/orm/field_json.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/provider.h"

namespace zkcore::leg {
namespace {

using Json = nlohmann::ordered_json;
using platform::field;
using platform::FieldKind;
using Status = MobileBroadbandLegStatus;

// Null is allowed because a row can exist before the node has reported the value. Fields that need
// a length, a range or a blank form spell out their own options instead.
platform::FieldOptions reported() { return {.null = true, .editable = false}; }
platform::FieldOptions reported_text(std::size_t max_length) {
  return {.null = true, .editable = false, .max_length = max_length};
}
// A JSON value the node reports; `null` is whether the store allows null.
platform::FieldOptions reported_json(bool null, std::size_t max_length) {
  return {.null = null, .editable = false, .max_length = max_length};
}

// ASCII letters only; other bytes are kept as they are.
std::string lower_case(std::string text) {
  // The cast to unsigned char matters: a byte above 127 could otherwise reach std::tolower as a
  // negative number, which is undefined behaviour.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
// Counterpart of lower_case with the same cast. It makes the label of a mode, while lower_case
// makes its code.
std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Being noreturn, this can serve as a guard in allowed_modes: the lines after a failed check are
// never reached, so they may use the value as the type just tested.
[[noreturn]] void malformed_modes(const std::string& what) {
  throw platform::ValueError("modem_modes is not of the shape {\"supported\": [{\"allowed\": [texts]}]}: " + what);
}

// The distinct texts of the "allowed" lists of the elements of "supported",
// in character-code order.
std::set<std::string> allowed_modes(const Json& modes) {
  // A JSON null fails here too, so the caller has to deal with null before it calls this function.
  if (!modes.is_object()) malformed_modes("it is " + platform::json_kind(modes));
  // The set both removes repeats and sorts: [{"allowed": ["4G", "3G"]}, {"allowed": ["4G"]}] gives
  // "3G", "4G". Texts are compared as reported, before any change of case.
  std::set<std::string> out;
  auto supported = modes.find("supported");
  // A missing "supported" is accepted as a modem that lists nothing, unlike a missing "allowed"
  // further down, which is an error.
  if (supported == modes.end()) return out;
  if (!supported->is_array()) malformed_modes("\"supported\" is " + platform::json_kind(*supported));
  // An index is used rather than a range loop because the error texts name the position, counted
  // from 1: the element at index 0 is reported as "element 1".
  for (std::size_t i = 0; i < supported->size(); ++i) {
    const Json& element = (*supported)[i];
    std::string where = fmt::format("element {} of \"supported\"", i + 1);
    if (!element.is_object()) malformed_modes(where + " is " + platform::json_kind(element));
    auto allowed = element.find("allowed");
    // This test has to precede the next one, which dereferences the iterator; an end iterator must
    // not be dereferenced.
    if (allowed == element.end()) malformed_modes(where + " has no \"allowed\" list");
    if (!allowed->is_array()) malformed_modes("\"allowed\" of " + where + " is " + platform::json_kind(*allowed));
    for (const Json& mode : *allowed) {
      // One wrong entry rejects the whole value; the modes gathered so far are dropped with the
      // exception.
      if (!mode.is_string()) malformed_modes("\"allowed\" of " + where + " holds " + platform::json_kind(mode));
      out.insert(mode.get<std::string>());
    }
  }
  return out;
}

}  // namespace

// The type is built once, on the first call, and asking for the parent's type inside the
// initialiser makes sure LegStatus is defined first. Each entry ties a member to its stored name,
// and that name is written out separately, so renaming a member does not rename the field.
// `signal_quality` starts at 0 although null is allowed, so a 0 may simply mean that nothing was
// reported yet.
const platform::RecordType& MobileBroadbandLegStatus::record_type() {
  static const platform::RecordType
      type =
          platform::define_record_type<Status>(
              {
                  .app_label = "zkcore",
                  .name = "MobileBroadbandLegStatus",
                  .verbose_name = "Mobile broadband leg status",
                  .parent = &LegStatus::record_type(),
                  .fields =
                      {
                          field<&Status::address>("address", FieldKind::ip_address,
                                                  {.null = true, .blank = true, .editable = false}),
                          field<&Status::signal_quality>("signal_quality", FieldKind::integer,
                                                         {.null = true,
                                                          .default_value = std::int64_t{0},
                                                          .editable = false,
                                                          .min_value = 0,
                                                          .max_value = 100}),
                          field<&Status::access_technologies>("access_technologies",
                                                              FieldKind::json, reported_json(true, 1024)),
                          field<&Status::detected_radio_bands>("detected_radio_bands",
                                                               FieldKind::json, reported_json(true, 1024)),
                          field<&Status::carrier_name>("carrier_name", FieldKind::text, reported_text(256)),
                          field<&Status::carrier_code>("carrier_code", FieldKind::text, reported_text(6)),
                          field<&Status::carrier_registration_state>("carrier_registration_state",
                                                                     FieldKind::text, reported_text(256)),
                          field<&Status::modem_imei>("modem_imei", FieldKind::text, reported_text(256)),
                          field<&Status::modem_manufacturer>("modem_manufacturer", FieldKind::text, reported_text(256)),
                          field<&Status::modem_model>("modem_model", FieldKind::text, reported_text(256)),
                          field<&Status::modem_hardware_revision>("modem_hardware_revision",
                                                                  FieldKind::text, reported_text(256)),
                          field<&Status::modem_firmware_revision>("modem_firmware_revision",
                                                                  FieldKind::text, reported_text(256)),
                          field<&Status::modem_modes>("modem_modes", FieldKind::json, reported_json(false, 4096)),
                          field<&Status::modem_capabilities>("modem_capabilities",
                                                             FieldKind::json, reported_json(false, 4096)),
                          field<&Status::sim_iccid>("sim_iccid", FieldKind::text, reported_text(30)),
                          field<&Status::sim_imsi>("sim_imsi", FieldKind::text, reported_text(30)),
                          field<&Status::sim_phone_number>("sim_phone_number", FieldKind::text, reported_text(256)),
                          field<&Status::status_updated>("status_updated", FieldKind::timestamp, reported()),
                          field<&Status::connection_error>("connection_error", FieldKind::long_text, reported()),
                          field<&Status::connection_error_reported>("connection_error_reported", FieldKind::timestamp,
                                                                    reported()),
                          field<
                              &Status::method>("method", FieldKind::text,
                                               {.null = true, .blank = true, .max_length = 10}),
                          field<&Status::dhcp_updated>("dhcp_updated", FieldKind::timestamp, reported()),
                          field<&Status::dhcp_subnet>("dhcp_subnet", FieldKind::text, reported_text(15)),
                          field<&Status::dhcp_domain>("dhcp_domain", FieldKind::text, reported_text(100)),
                          field<&Status::dhcp_mtu>("dhcp_mtu", FieldKind::positive_small_integer, reported()),
                          field<&Status::dhcp_router>("dhcp_router", FieldKind::text, reported_text(15)),
                          field<&Status::dhcp_lease>("dhcp_lease", FieldKind::big_integer, reported()),
                          field<&Status::dhcp_error>("dhcp_error", FieldKind::long_text, reported()),
                          field<&Status::ppp_updated>("ppp_updated", FieldKind::timestamp, reported()),
                          field<&Status::ppp_remote_mac>("ppp_remote_mac", FieldKind::text, reported_text(17)),
                          field<&Status::ppp_remote_ip>("ppp_remote_ip", FieldKind::text, reported_text(15)),
                          field<&Status::ppp_error>("ppp_error", FieldKind::long_text, reported()),
                          field<&Status::static_updated>("static_updated", FieldKind::timestamp, reported()),
                          field<&Status::static_address>(
                              "static_address", FieldKind::ip_interface,
                              {.null = true, .blank = true, .editable = false}),
                          field<&Status::static_router>("static_router", FieldKind::ip_address, reported()),
                      },
              });
  return type;
}

// No value and an empty text both count as no error, and the first test protects the dereference
// in the second.
bool MobileBroadbandLegStatus::has_connect_error() const { return connection_error && !connection_error->empty(); }

AccessModeChoices MobileBroadbandLegStatus::get_access_modes_choices() const {
  // Starting from null lets two cases share one branch below: no stored value, where parsing is
  // skipped, and the stored text "null", which parses to the same thing.
  Json modes;  // the JSON null, as the store gives back no value
  if (modem_modes) {
    try {
      modes = Json::parse(*modem_modes);
    } catch (const Json::exception& e) {  // bad syntax, or a number too large
      // Translating the parser's exception means that callers meet one error type, whether the
      // text is not JSON or is JSON of the wrong shape.
      throw platform::ValueError(std::string("modem_modes is not JSON text: ") + e.what());
    }
  }
  AccessModeChoices choices;
  // Only null falls back to the catalogue. An empty object goes on to allowed_modes and yields no
  // choices, since the modem did report, but listed nothing.
  if (modes.is_null()) {
    for (const platform::Choice& mode : ACCESS_MODE_CHOICES) choices.emplace_back(mode.value, mode.label);
    return choices;
  }
  for (const std::string& mode : allowed_modes(modes)) {
    // The pairs keep the order of the texts as reported, because the case is changed only after
    // sorting.
    choices.emplace_back(lower_case(mode), upper_case(mode));
  }
  return choices;
}

std::optional<std::string> MobileBroadbandLegStatus::get_carrier_name() const {
  // The type is fetched on each call, even when the reported name is returned at once; the query
  // itself runs only in the last step.
  const platform::RecordType& providers = session().registry().get_model("zkcore", "MobileBroadbandProvider");
  // No value is neither "unknown" nor empty, so it is returned as it is.
  if (carrier_name != "unknown" && carrier_name != "") return carrier_name;
  // From here on the name is "unknown" or empty. Without a code there is nothing to search for, so
  // the answer comes without a query.
  if (!carrier_code || carrier_code->empty()) return "Unknown";
  // The filter takes a list, so the single code is wrapped in a one-element array and matched
  // against whole network ids, not parts of them.
  std::unique_ptr<platform::Record> found = platform::QuerySet(session(), providers)
                                                .filter("network_ids__contains", platform::TextArray{*carrier_code})
                                                .first();
  // The cast holds because the query was made for the provider type. The name is copied into the
  // result before `found` is destroyed.
  if (found) return static_cast<const platform::MobileBroadbandProvider&>(*found).name;
  // Keeping the code in the text leaves the network identifiable: code "00101" without a matching
  // provider gives "Unknown (00101)".
  return "Unknown (" + *carrier_code + ")";
}

}  // namespace zkcore::leg
