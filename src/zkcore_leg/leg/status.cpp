/*
 * Describes how the general status of a leg, as reported by one node, is stored, and derives a few
 * views from it. A status can be held as the general record while its row also has a more specific
 * subtype, so subclass() looks that up once and keeps the answer. Saving code relies on clean() to
 * adjust floating-point values before the base validation runs. The remaining methods only read:
 * they build a text form, a JSON summary of the link's security, and a judgement on whether the
 * adjusted rate belongs to the current run of the tunnel service.
 */
#include "zkcore_leg/leg/status.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/utils.h"

namespace zkcore::leg {
namespace {

using platform::field;
using platform::FieldKind;

// The id as the text form shows it: "None" before the record is stored.
std::string id_text(std::optional<std::int64_t> id) { return id ? std::to_string(*id) : std::string("None"); }

// Turns a missing value into an explicit JSON null, so that a reader of the document finds the key
// present either way. The test is on presence, not on the value: false stays false and 0 stays 0.
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& value) {
  // Both branches are wrapped in the JSON type because the conditional operator needs one common
  // type for its two results.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The options shared by the fields the nodes set: none of them is offered
// for editing (only packet_loss_above_threshold is).
platform::FieldOptions reported_or_none() { return {.null = true, .editable = false}; }
// Used for short protocol-like texts; a text field that must not be null, such as `state`, spells
// out its own options with a default.
platform::FieldOptions reported_text_or_none() { return {.null = true, .editable = false, .max_length = 32}; }
// Adds `blank` for the tunnel addresses and the yes/no values that may be unknown.
platform::FieldOptions reported_or_blank() { return {.null = true, .blank = true, .editable = false}; }

}  // namespace

// Built once, on the first call. A node has at most one row per leg, by the unique pair of
// `reporter` and `leg`, and a row goes away with either of them because both references cascade.
// `tx_rate` and `rx_rate` are never null and start at 0.0, while the adjusted rate may be missing,
// which recent_speed() relies on. The default of `security_mode` is the text "None", not a missing
// value. Most readings have a companion `*_updated` timestamp, so that each can be dated on its
// own.
const platform::RecordType& LegStatus::record_type() {
  static const platform::RecordType
      type =
          platform::define_record_type<LegStatus>(
              {
                  .app_label = "zkcore",
                  .name = "LegStatus",
                  .verbose_name = "Leg status",
                  .fields =
                      {
                          field<&LegStatus::leg>("leg", FieldKind::reference,
                                                 {.editable = false,
                                                  .to = "zkcore.Leg",
                                                  .on_delete = platform::OnDelete::cascade,
                                                  .related_name = "status"}),
                          field<&LegStatus::reporter>(
                              "reporter", FieldKind::reference,
                              {.editable = false, .to = "zknode.Node", .on_delete = platform::OnDelete::cascade}),
                          field<&LegStatus::bound_tunnel_ip>("bound_tunnel_ip", FieldKind::ip_address,
                                                             reported_or_blank()),
                          field<&LegStatus::bound_tunnel_ip_updated>("bound_tunnel_ip_updated", FieldKind::timestamp,
                                                                     reported_or_none()),
                          field<&LegStatus::connected_tunnel_ip>("connected_tunnel_ip", FieldKind::ip_address,
                                                                 reported_or_blank()),
                          field<&LegStatus::connected_tunnel_ip_updated>("connected_tunnel_ip_updated",
                                                                         FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::state>("state", FieldKind::text,
                                                   {.default_value = std::string("unknown"),
                                                    .editable = false,
                                                    .choices = STATE_CHOICES,
                                                    .max_length = 32}),
                          field<&LegStatus::state_updated>("state_updated", FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::up_state>("up_state", FieldKind::text, reported_text_or_none()),
                          field<&LegStatus::up_state_updated>("up_state_updated", FieldKind::timestamp,
                                                              reported_or_none()),
                          field<&LegStatus::detected_packet_loss>(
                              "detected_packet_loss",
                              FieldKind::floating,
                              {.null = true, .default_value = 0.0, .editable = false, .min_value = 0, .max_value = 1}),
                          field<&LegStatus::detected_packet_loss_updated>("detected_packet_loss_updated",
                                                                          FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::packet_loss_above_threshold>("packet_loss_above_threshold",
                                                                         FieldKind::boolean, {.default_value = false}),
                          field<&LegStatus::packet_loss_above_threshold_updated>("packet_loss_above_threshold_updated",
                                                                                 FieldKind::timestamp,
                                                                                 reported_or_none()),
                          field<&LegStatus::flapping>("flapping", FieldKind::text,
                                                      {.default_value = std::string(FLAPPING_CHOICES.unknown),
                                                       .editable = false,
                                                       .choices = FLAPPING_CHOICES.choices,
                                                       .max_length = 32}),
                          field<&LegStatus::flapping_updated>("flapping_updated", FieldKind::timestamp,
                                                              reported_or_none()),
                          field<&LegStatus::in_bond>("in_bond", FieldKind::nullable_boolean, reported_or_blank()),
                          field<&LegStatus::in_bond_updated>("in_bond_updated", FieldKind::timestamp,
                                                             reported_or_none()),
                          field<&LegStatus::ping_time>("ping_time", FieldKind::floating, reported_or_none()),
                          field<&LegStatus::fail_time>("fail_time", FieldKind::floating, reported_or_none()),
                          field<&LegStatus::ping_time_updated>("ping_time_updated",
                                                               FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::detected_latency>("detected_latency", FieldKind::floating,
                                                              reported_or_none()),
                          field<&LegStatus::detected_latency_stdev>("detected_latency_stdev", FieldKind::floating,
                                                                    reported_or_none()),
                          field<&LegStatus::detected_latency_updated>("detected_latency_updated",
                                                                      FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::path_mtu>("path_mtu", FieldKind::integer, reported_or_none()),
                          field<&LegStatus::path_mtu_updated>(
                              "path_mtu_updated",
                              FieldKind::timestamp,
                              reported_or_none()),
                          field<&LegStatus::tx_rate>("tx_rate", FieldKind::floating,
                                                     {.default_value = 0.0, .editable = false}),
                          field<&LegStatus::rx_rate>("rx_rate", FieldKind::floating,
                                                     {.default_value = 0.0, .editable = false}),
                          field<&LegStatus::rates_updated>("rates_updated", FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::adjusted_tx_rate>("adjusted_tx_rate", FieldKind::floating,
                                                              reported_or_none()),
                          field<&LegStatus::adjusted_tx_rate_updated>("adjusted_tx_rate_updated",
                                                                      FieldKind::timestamp, reported_or_none()),
                          field<&LegStatus::security_mode>("security_mode", FieldKind::text,
                                                           {.default_value = std::string("None"),
                                                            .editable = false,
                                                            .max_length = 32}),
                          field<&LegStatus::encryption_protocol>("encryption_protocol", FieldKind::text,
                                                                 reported_text_or_none()),
                          field<&LegStatus::encryption_mac>("encryption_mac", FieldKind::text, reported_text_or_none()),
                          field<&LegStatus::encryption_cipher>("encryption_cipher", FieldKind::text,
                                                               reported_text_or_none()),
                          field<&LegStatus::encryption_cipher_key_size>("encryption_cipher_key_size",
                                                                        FieldKind::integer, reported_or_none()),
                          field<&LegStatus::encryption_handshake_completed>("encryption_handshake_completed",
                                                                            FieldKind::nullable_boolean,
                                                                            reported_or_blank()),
                          field<&LegStatus::encryption_mac_size>("encryption_mac_size",
                                                                 FieldKind::integer, reported_or_none()),
                          field<&LegStatus::encryption_kx>("encryption_kx", FieldKind::text, reported_text_or_none()),
                          field<&LegStatus::security_info_updated>("security_info_updated",
                                                                   FieldKind::timestamp, reported_or_none()),
                      },
                  .unique_together = {{"reporter", "leg"}},
              });
  // The same object is returned on each call, which is what allows find_subtype_record() to
  // compare types by address.
  return type;
}

// For reporter 3 and leg 42 the text reads "<reporter's type> 3-leg 42 Leg status". It needs a
// session, since the reporter has to be loaded to learn its type.
std::string LegStatus::str() const {
  // The reference points to the general node type, so subclass() is needed to show the name of the
  // specific kind of node.
  const platform::RecordType& reporter_type = reporter.get(session()).subclass().type();
  return fmt::format("{} {}-leg {} {}", reporter_type.verbose_name, id_text(reporter.id()), id_text(leg.id()),
                     type().verbose_name);
}

// The cache has two levels: the outer one says whether the lookup was made, the inner pointer is
// null when no subtype was found. This separates "not looked up yet" from "looked up, none there",
// so a plain status is not queried again. The returned reference points to this record or to the
// cached one, so it must not outlive this record.
const LegStatus& LegStatus::subclass() const {
  // This writes to the cache inside a const method, so even calls that look like reads must not
  // run at the same time on one instance.
  if (!subclass_) subclass_ = find_subtype_record();
  return *subclass_ ? **subclass_ : *this;
}

std::shared_ptr<const LegStatus> LegStatus::find_subtype_record() const {
  // A record that was never stored cannot have a subtype row, so no query is made.
  if (!id) return nullptr;
  try {
    // select_subclasses tries the subtypes in registry order, so an interface
    // leg status is found before a mobile broadband one.
    std::unique_ptr<LegStatus> record = objects(session()).select_subclasses().filter("pk", *id).first();
    // The query hands back the general type when no subtype row exists, and a record that is
    // already of the specific type finds its own type again. In both cases there is nothing more
    // specific, and subclass() answers with the record itself.
    if (!record || &record->type() == &type()) return nullptr;
    // The found record is already the most specific one, so it is given the "no subtype" answer in
    // advance and need not search again. This has to come before the return, which makes the
    // record const.
    record->prime_subclass(nullptr);
    return record;
  } catch (const std::exception&) {
    // A subtype row that cannot be read counts as no subtype row.
    return nullptr;
  }
}

// Passes the rates, times and latencies through handle_denormal, changing the record in place.
// Missing values stay optional here, so the nullable fields take the result directly.
void LegStatus::clean() {
  // `tx_rate` and `rx_rate` are plain numbers, while handle_denormal returns an optional. The
  // dereference therefore relies on it giving back a value whenever it is given one.
  tx_rate = *platform::handle_denormal(tx_rate);
  rx_rate = *platform::handle_denormal(rx_rate);
  adjusted_tx_rate = platform::handle_denormal(adjusted_tx_rate);
  ping_time = platform::handle_denormal(ping_time);
  fail_time = platform::handle_denormal(fail_time);
  detected_latency = platform::handle_denormal(detected_latency);
  detected_latency_stdev = platform::handle_denormal(detected_latency_stdev);
  // The base validation comes last so that it checks the adjusted numbers, which are the ones that
  // will be stored.
  RecordOf::clean();
}

// The result has "configured_mode" in every case and "encryption" only when there are details to
// show. With the default mode it is just {"configured_mode": "None"}.
nlohmann::ordered_json LegStatus::security_info() const {
  nlohmann::ordered_json info = {{"configured_mode", security_mode}};
  // The mode must match "Encryption" exactly, and a protocol must have been reported. Without one,
  // the mode is still shown but the details are left out, even if other encryption fields hold
  // values.
  if (security_mode != "Encryption" || !encryption_protocol || encryption_protocol->empty()) return info;
  // The protocol is known to be present by now, so it is dereferenced directly. The other values
  // may each be missing and then appear as null, so the set of keys stays the same.
  info["encryption"] = {
      {"protocol", *encryption_protocol},
      {"mac", value_or_null(encryption_mac)},
      {"cipher", value_or_null(encryption_cipher)},
      {"cipher_key_size", value_or_null(encryption_cipher_key_size)},
      {"handshake_completed", value_or_null(encryption_handshake_completed)},
      {"mac_size", value_or_null(encryption_mac_size)},
      {"kx", value_or_null(encryption_kx)},
  };
  return info;
}

// Tells whether the adjusted rate was set after the tunnel service last started on the reporter's
// side. An older rate says nothing about the current run.
bool LegStatus::recent_speed() const {
  platform::Session& store = session();
  // The specific node type is needed here, because it decides which of the bond's two start times
  // applies. A reporter of any other type is treated as the bonder side.
  bool aggregator_side = reporter.get(store).subclass().get_type_str() == "aggregator";
  // The bond is reached through the leg, so this method may load the reporter, the leg and the
  // bond from the store.
  const platform::Bond& bond = leg.get(store).bond.get(store);
  const std::optional<platform::Timestamp>& started =
      aggregator_side ? bond.tunnel_service_started_agg : bond.tunnel_service_started_bonder;
  // False when either time is missing. The comparison is strict: with a start at 10:00:00, a rate
  // updated at 10:00:00 is not recent, and one updated at 10:00:05 is.
  return started && adjusted_tx_rate_updated && *adjusted_tx_rate_updated > *started;
}

}  // namespace zkcore::leg
