#pragma once
// Leg: the stored record of one link of a bond, whatever carries it: the bond
// it belongs to, its link mode, failover and bandwidth-adaptation settings,
// tunnel-bypass settings, tunnel port, configured speeds and a note. A
// concrete leg is a subtype record that extends a Leg one to one and shares
// its id (an interface leg, a mobile broadband leg); a Leg without one stands
// for itself.
//
// A Leg instance is a short-lived copy for one request (see zkcore_leg/platform/orm/
// record.h). What it looks up once is cached on it and never refreshed: its
// subtype record (`subclass`), and the two nodes' reports (`bonder_status`,
// `aggregator_status`); load the leg again to see newer ones. Not
// thread-safe.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/leg/vocabulary.h"
#include "zkcore_leg/platform/orm/prefetch.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/records/tuner.h"

namespace zkcore::leg {

class LegStatus;

// One stretch of a leg's state history: from `start` to `end` (seconds since
// the epoch, end exclusive) the link was in `status`.
struct StateInterval {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string status;
  bool operator==(const StateInterval&) const = default;
};

// What a read from the time-series database answered, and whether the
// database could be read: when it could not, `value` is the empty answer the
// plain operation gives, and `error` the failed query's text.
template <class T>
struct TimeSeriesRead {
  T value;
  std::optional<std::string> error = std::nullopt;
};

// The link modes, reachable by name (LINK_MODES.active is "active").
struct LinkModes {
  static constexpr std::string_view offline = "offline";
  static constexpr std::string_view idle = "idle";
  static constexpr std::string_view active = "active";
  static constexpr platform::Choice choices[] = {{offline, "Offline"}, {idle, "Idle"}, {active, "Active"}};
};

class Leg : public platform::RecordOf<Leg, platform::ConfigSaveMixin> {
 public:
  static const platform::RecordType& record_type();

  static constexpr LinkModes LINK_MODES{};
  // The names whose change calls for a configuration update of the nodes:
  // the id, every field in declaration order, then the computed
  // "allow_local_web_server_access".
  static inline const std::vector<std::string> leg_config_update_fields = {
      "id",
      "bond",
      "link_mode",
      "failover",
      "bandwidth_adaptation",
      "bandwidth_adaptation_warn",
      "bandwidth_adaptation_limit",
      "bandwidth_adaptation_packet_loss_threshold",
      "packet_loss_removal_threshold",
      "tunnel_bypass_enabled",
      "tunnel_bypass_priority",
      "tunnel_bypass_percentage",
      "tunnel_port",
      "down_speed",
      "up_speed",
      "note",
      "allow_local_web_server_access",
  };

  platform::Ref<platform::Bond> bond;
  std::string link_mode;
  bool failover = false;
  bool bandwidth_adaptation = false;
  std::int64_t bandwidth_adaptation_warn = 0;
  std::int64_t bandwidth_adaptation_limit = 0;
  double bandwidth_adaptation_packet_loss_threshold = 0;
  double packet_loss_removal_threshold = 0;
  bool tunnel_bypass_enabled = false;
  std::int64_t tunnel_bypass_priority = 0;
  std::int64_t tunnel_bypass_percentage = 100;
  // No value until the leg is first stored, when the next free port is
  // allocated for it.
  std::optional<std::int64_t> tunnel_port;
  double down_speed = 0;
  double up_speed = 0;
  std::string note;

  // "Leg 12", with ", failover" when `failover` is set; the type name is that
  // of the instance at hand (subtypes have text forms of their own).
  std::string str() const override;

  // The most specific record of this leg: its subtype record when it has
  // one (an interface leg first), else the leg itself. Looked up once (one
  // query) and cached.
  const Leg& subclass() const;
  // The concrete type of this leg: the type of `subclass` for a plain Leg
  // instance, the instance's own type for a subtype instance (no lookup).
  const platform::RecordType& leg_class() const;
  // The status record type the nodes report for this leg type.
  static const platform::RecordType& get_status_class();
  // The same, for the type of this instance.
  virtual const platform::RecordType& status_class() const { return get_status_class(); }
  // The type text of the leg ("interfaceleg", "mobilebroadbandleg"), from
  // its subtype record. A leg with no subtype record has none: NotImplementedError.
  virtual std::string get_type_str() const;

  // The speed test's tuner facades of this leg, in their default order: those
  // a caller prefetched for many legs at once
  // (`prefetch_related(session, legs, "leg", &Leg::tuner_facades)`), else
  // read from the store at each call. None for a leg without an id.
  std::vector<std::shared_ptr<platform::LegTunerFacade>> legtunerfacades() const;
  platform::Prefetched<platform::LegTunerFacade> tuner_facades;

  // The bonder's and the current aggregator's report about this leg, as its
  // most specific status record, or nullptr when that node has none (or the
  // bond has no such node). One query each at the first call, then cached.
  // A leg without an id has none, and asks the store nothing.
  const LegStatus* bonder_status() const;
  const LegStatus* aggregator_status() const;

  // Live state, recomputed at each call from the two cached reports.
  bool is_enabled() const;
  std::string_view overall_state() const;
  std::optional<bool> in_bond() const;
  std::optional<bool> is_up() const;
  std::string_view speed_state() const;
  std::optional<std::string_view> encryption_state() const;
  bool is_tunnel_bypassing() const;

  // --- Validation, saving and deletion.

  // At most one failover leg per bond: a ValidationError on "failover" when
  // this leg and another leg of the bond are failover legs (the store is
  // asked only for a failover leg). Then the base validation.
  void clean() override;
  // Stores a concrete leg (a subtype instance): locks its status records and
  // stored row, normalises the speeds, allocates a tunnel port for a new leg
  // without one, stores it, records its configuration, sends
  // bond_child_created or bond_child_updated and logs. Runs in the caller's
  // transaction, or in one of its own when there is none. NotImplementedError
  // on a plain Leg instance.
  void save(platform::SaveArgs args = {}) override;
  // Deletes a concrete leg with what depends on it, sends bond_child_deleted
  // and logs. NotImplementedError on a plain Leg instance.
  void remove(platform::DeleteArgs args = {}) override;

  // --- Tunnel ports, shared by every process using the same store.

  // The next free tunnel port, added to the reserved-port list. ValidationError
  // "Tunnel port range exhausted. Cannot allocate port" when none is left.
  static std::int64_t get_next_tunnel_port(platform::Session& session);
  // Takes this leg's port out of the reserved-port list, if it is there.
  void remove_cached_tunnel_port() const;
  // Empties the whole shared cache (for tests).
  static void clear_cache(platform::Session& session);

  // --- Configuration documents.

  std::vector<std::string> get_config_update_fields() const override;
  nlohmann::ordered_json get_config_dict_v1(bool expand_related = true) const override;
  nlohmann::ordered_json get_config_dict_v2(bool expand_related = true) const override;
  // Always false.
  bool allow_local_web_server_access() const { return false; }

  // --- Requests to the bonder.

  // Asks the bonder to detect the leg's MTUs (sends leg_detected_mtus on
  // behalf of `user`). False, with nothing sent, when the leg is not enabled
  // or its bond cannot do it.
  bool detect_mtus(std::shared_ptr<platform::User> user = nullptr);

  // --- History and health, from the time-series database and the speed test.

  // The link's state since `start` (seconds since the epoch), as intervals in
  // bucket order. A failed read is logged as one warning and gives no
  // intervals. `end` is accepted and not used.
  std::vector<StateInterval> get_state_history(std::int64_t start, std::int64_t end) const;
  // Whether the encrypted tunnel discarded packets in the last five minutes.
  // A failed read is logged as one warning and gives false.
  bool severe_packet_reordering() const;
  // The same two answers, each with whether the database could be read, for
  // a caller that must not take a failed read for a healthy leg. They log
  // and answer exactly as the two above (which are these without the error).
  TimeSeriesRead<std::vector<StateInterval>> read_state_history(std::int64_t start, std::int64_t end) const;
  TimeSeriesRead<bool> read_severe_packet_reordering() const;
  // Passes a link state change on to the last tuner facade that has not
  // ended unsuccessfully; does nothing when there is none (a leg without an
  // id has none).
  void handle_link_state_changed() const;
  // The first of this leg's tuner facades submitted by someone, awaiting the
  // acknowledgement of its results and not ended unsuccessfully; or null.
  std::shared_ptr<platform::LegTunerFacade> latest_tuning() const;
  // The status of the latest tuning while it is active; else no value.
  std::optional<std::string> active_tuner_status() const;

  // Fills the per-instance caches from records the caller loaded for many
  // legs at once, so the evaluations above issue no query of their own.
  void prime_subclass(std::shared_ptr<const Leg> most_specific) const { subclass_ = std::move(most_specific); }
  void prime_reports(std::shared_ptr<const LegStatus> bonder, std::shared_ptr<const LegStatus> aggregator) const;

 protected:
  std::optional<nlohmann::ordered_json> config_attribute(const std::string& name) const override;

 private:
  // The row locks of a save or delete of a stored leg, held until the
  // transaction ends: its own row, then its status records.
  void lock_rows() const;
  // Storing a new or an existing leg, the main steps of save. save_new
  // answers whether it allocated the leg's port (and so reserved it).
  bool save_new(platform::SaveArgs args);
  void save_existing(platform::SaveArgs args);
  // Takes `port` out of the reserved-port list, if it is there.
  static void release_reserved_port(platform::Session& session, std::optional<std::int64_t> port);

  // The node's report as its most specific record, or null; one query.
  std::shared_ptr<const LegStatus> load_report(std::optional<std::int64_t> node_id) const;

  // nullopt: not looked up yet; a null pointer inside: the leg itself (for
  // subclass_) or no report (for the reports).
  mutable std::optional<std::shared_ptr<const Leg>> subclass_;
  mutable std::optional<std::shared_ptr<const LegStatus>> bonder_status_;
  mutable std::optional<std::shared_ptr<const LegStatus>> aggregator_status_;
};

}  // namespace zkcore::leg
