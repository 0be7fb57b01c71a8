/*
 * Defines the stored fields of a leg and the step from a plain Leg to its subtype record. That
 * step, subclass, makes at most one lookup per instance and keeps the answer; leg_class and
 * get_type_str rest on it. Callers that load many legs can fill the same caches beforehand through
 * the prime methods, which saves a query per leg. Record types are compared by address throughout,
 * so each type must exist as a single object.
 */
#include "zkcore_leg/leg/leg.h"

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::leg {

using platform::field;
using platform::FieldKind;

// The one Leg type object, built at the first call. The limits and defaults declared here are
// separate from the member initialisers in the class: bandwidth_adaptation_warn starts at 0 there,
// while its declared range is 1 to 100 and its default comes from a function. Deleting a bond
// deletes its legs (cascade), and tunnel_port is unique across all legs, not just within one bond.
const platform::RecordType& Leg::record_type() {
  static const platform::RecordType
      type =
          platform::define_record_type<Leg>(
              {
                  .app_label = "zkcore",
                  .name = "Leg",
                  .verbose_name = "leg",
                  .fields =
                      {
                          field<&Leg::bond>("bond", FieldKind::reference,
                                            {.editable = false,
                                             .to = "Bond",
                                             .on_delete = platform::OnDelete::cascade,
                                             .related_name = "leg_set"}),
                          field<&Leg::link_mode>("link_mode", FieldKind::text,
                                                 {.default_value = std::string(LinkModes::active),
                                                  .choices = LinkModes::choices,
                                                  .max_length = 20}),
                          field<&Leg::failover>("failover", FieldKind::boolean, {.default_value = false}),
                          field<&Leg::bandwidth_adaptation>("bandwidth_adaptation", FieldKind::boolean,
                                                            {.default_value = false}),
                          field<&Leg::bandwidth_adaptation_warn>("bandwidth_adaptation_warn", FieldKind::integer,
                                                                 {.default_function = default_bandwidth_adaptation_warn,
                                                                  .min_value = 1,
                                                                  .max_value = 100}),
                          field<&Leg::bandwidth_adaptation_limit>(
                              "bandwidth_adaptation_limit", FieldKind::integer,
                              {.default_function = default_bandwidth_adaptation_limit,
                               .min_value = 1,
                               .max_value = 100}),
                          field<&Leg::bandwidth_adaptation_packet_loss_threshold>(
                              "bandwidth_adaptation_packet_loss_threshold", FieldKind::floating,
                              {.default_function = default_bandwidth_adaptation_packet_loss_threshold,
                               .min_value = 0,
                               .max_value = 99,
                               .help_text = "If leg experiences packet loss percentage greater than this, its speed "
                                            "will be reduced"}),
                          field<&Leg::packet_loss_removal_threshold>(
                              "packet_loss_removal_threshold",
                              FieldKind::floating,
                              {.default_function = default_packet_loss_removal_threshold,
                               .min_value = 0,
                               .max_value = 99,
                               .help_text = "If leg experiences packet loss percentage greater than this, it will be "
                                            "removed from the bond"}),
                          field<&Leg::tunnel_bypass_enabled>("tunnel_bypass_enabled",
                                                             FieldKind::boolean, {.default_value = false}),
                          field<&Leg::tunnel_bypass_priority>(
                              "tunnel_bypass_priority",
                              FieldKind::positive_integer,
                              {.default_value = std::int64_t{0},
                               .help_text = "Lower priority legs are preferred when sending tunnel-bypassed traffic"}),
                          // A percentage: a whole number from 0 to 100.
                          field<&Leg::tunnel_bypass_percentage>(
                              "tunnel_bypass_percentage",
                              FieldKind::positive_small_integer,
                              {.default_value = std::int64_t{100},
                               .min_value = 0,
                               .max_value = 100,
                               .help_text = "Percentage of leg throughput dedicated to tunnel-bypassed traffic"}),
                          field<&Leg::tunnel_port>("tunnel_port",
                                                   FieldKind::integer, {.editable = false, .unique = true}),
                          field<&Leg::down_speed>("down_speed", FieldKind::floating,
                                                  {.default_function = default_down_speed, .min_value = 0}),
                          field<&Leg::up_speed>("up_speed", FieldKind::floating,
                                                {.default_function = default_up_speed, .min_value = 0}),
                          field<&Leg::note>("note", FieldKind::text, {.blank = true, .max_length = 200}),
                      },
                  .ordering = {"id"},
                  .permissions = {{"perform_leg_actions", "Can perform actions on leg"}},
              });
  return type;
}

std::string Leg::str() const {
  // A leg not stored yet with `failover` set reads "Leg None, failover".
  return type().name + " " + (id ? std::to_string(*id) : std::string("None")) + (failover ? ", failover" : "");
}

// The result refers either to this leg or to a record held by its cache, so don't keep it beyond
// this leg's life or across a call of prime_subclass.
const Leg& Leg::subclass() const {
  if (!subclass_) {
    std::shared_ptr<const Leg> found;
    // Without an id, or for a type that nothing extends, no subtype record can exist, so the query
    // is skipped.
    if (id && !session().registry().children_of(type()).empty()) {
      try {
        std::unique_ptr<Leg> record = Leg::objects(session()).select_subclasses().filter("pk", *id).first();
        // A record of this instance's own type means that no subtype record was found; `found`
        // then stays null, which stands for the leg itself.
        if (record && &record->type() != &type()) {
          // Tells the found record that it is the most specific one, so its own subclass() answers
          // without another query.
          record->prime_subclass(nullptr);
          found = std::move(record);
        }
      } catch (const std::exception&) {
        // A subtype that cannot be read counts as no subtype record.
      }
    }
    // Set on every path, also when nothing was found or the read failed, so the lookup is not
    // repeated on this instance.
    subclass_ = std::move(found);
  }
  // The outer optional is always filled by now; the inner pointer may be null, and then the leg
  // itself is the answer.
  return *subclass_ ? **subclass_ : *this;
}

// A plain Leg 7 with an interface leg record gives InterfaceLeg's type through the lookup, while
// an InterfaceLeg instance gives its own type at once.
const platform::RecordType& Leg::leg_class() const {
  return &type() == &Leg::record_type() ? subclass().type() : type();
}

// Being static, this is hidden and not overridden by a subtype's function of the same name. A
// subtype must therefore override status_class too, or calls through a Leg reference would still
// answer LegStatus.
const platform::RecordType& Leg::get_status_class() { return LegStatus::record_type(); }

std::string Leg::get_type_str() const {
  const Leg& most_specific = subclass();
  // The address check stops endless recursion: when subclass() returns this leg, calling
  // get_type_str on it would come straight back here.
  if (&most_specific != this) return most_specific.get_type_str();
  throw platform::NotImplementedError(str() + " has no subtype record, so it has no type text");
}

std::vector<std::shared_ptr<platform::LegTunerFacade>> Leg::legtunerfacades() const {
  // The lambda is the fallback for a leg whose facades were not prefetched. Looping over 50 such
  // legs costs 50 queries, which prefetching them together avoids.
  return tuner_facades.get([this] { return platform::LegTunerFacade::of_leg(session(), *id).all(); });
}

// A null argument is an answer too: it fills the cache with "no report", and the store is not
// asked afterwards. Both caches are set together, so a caller must know both reports; passing null
// for one it has not looked up would hide an existing report.
void Leg::prime_reports(std::shared_ptr<const LegStatus> bonder, std::shared_ptr<const LegStatus> aggregator) const {
  bonder_status_ = std::move(bonder);
  aggregator_status_ = std::move(aggregator);
}

}  // namespace zkcore::leg
