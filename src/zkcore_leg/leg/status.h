#pragma once
// LegStatus: one node's report about one leg.
//
// Status fields for a leg set by nodes that use it.
//
// Each node of a bond (its bonder and its aggregators) keeps at most one
// status record per leg of the bond: the pair (`reporter`, `leg`) is unique,
// and the record is deleted with its leg or with its node. The server's
// handling of node reports writes the values, which come in groups, each
// followed by the `*_updated` timestamp of its last change; only
// `packet_loss_above_threshold` is offered for editing. A concrete leg type
// reports through a status subtype that extends this record one to one and
// shares its id (an interface leg status, a mobile broadband leg status).
//
// An instance is a short-lived copy for one request (see zkcore_leg/platform/orm/
// record.h). Its most specific record (`subclass`) is looked up once and
// cached, never refreshed; load the status again to see subtype rows added
// since. Not thread-safe.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::leg {

class LegStatus : public platform::RecordOf<LegStatus> {
 public:
  static const platform::RecordType& record_type();

  platform::Ref<Leg> leg;
  platform::Ref<platform::Node> reporter;
  std::optional<std::string> bound_tunnel_ip;
  std::optional<platform::Timestamp> bound_tunnel_ip_updated;
  std::optional<std::string> connected_tunnel_ip;
  std::optional<platform::Timestamp> connected_tunnel_ip_updated;
  std::string state;
  std::optional<platform::Timestamp> state_updated;
  std::optional<std::string> up_state;
  std::optional<platform::Timestamp> up_state_updated;
  // A fraction, from 0 to 1.
  std::optional<double> detected_packet_loss;
  std::optional<platform::Timestamp> detected_packet_loss_updated;
  bool packet_loss_above_threshold = false;
  std::optional<platform::Timestamp> packet_loss_above_threshold_updated;
  std::string flapping;
  std::optional<platform::Timestamp> flapping_updated;
  std::optional<bool> in_bond;
  std::optional<platform::Timestamp> in_bond_updated;
  std::optional<double> ping_time;
  std::optional<double> fail_time;
  // When ping_time and fail_time were last set.
  std::optional<platform::Timestamp> ping_time_updated;
  std::optional<double> detected_latency;
  std::optional<double> detected_latency_stdev;
  // When detected_latency and detected_latency_stdev were last set.
  std::optional<platform::Timestamp> detected_latency_updated;
  std::optional<std::int64_t> path_mtu;
  std::optional<platform::Timestamp> path_mtu_updated;
  double tx_rate = 0;
  double rx_rate = 0;
  // When tx_rate and rx_rate were last set.
  std::optional<platform::Timestamp> rates_updated;
  std::optional<double> adjusted_tx_rate;
  std::optional<platform::Timestamp> adjusted_tx_rate_updated;
  // "None" (a text) unless the node reports a mode; "Encryption" is the mode
  // that security_info() describes in full.
  std::string security_mode;
  std::optional<std::string> encryption_protocol;
  std::optional<std::string> encryption_mac;
  std::optional<std::string> encryption_cipher;
  std::optional<std::int64_t> encryption_cipher_key_size;
  std::optional<bool> encryption_handshake_completed;
  std::optional<std::int64_t> encryption_mac_size;
  std::optional<std::string> encryption_kx;
  // When security_mode and the encryption fields were last set.
  std::optional<platform::Timestamp> security_info_updated;

  // "bonder 1-leg 5 Leg status": the verbose name of the reporting node's
  // concrete type, the reporter's id, the leg's id and the verbose name of
  // this instance's own type. Reads the reporter's most specific record.
  std::string str() const override;

  // The most specific record of this status: its subtype record when it has
  // one (an interface leg status before a mobile broadband one), else this
  // record itself. One query at the first call, then cached; a failing
  // lookup counts as no subtype record, so this throws nothing.
  const LegStatus& subclass() const;
  // Fills the subclass() cache from records the caller loaded in bulk:
  // `most_specific` is this status's most specific record, or null when this
  // instance is that record (as every record loaded with select_subclasses).
  void prime_subclass(std::shared_ptr<const LegStatus> most_specific) const { subclass_ = std::move(most_specific); }

  // Validation hook: stores platform::handle_denormal of tx_rate, rx_rate,
  // adjusted_tx_rate, ping_time, fail_time, detected_latency and
  // detected_latency_stdev back into each (no value stays no value), then
  // runs the base hook. Raises no ValidationError of its own.
  void clean() override;

  // The reported security settings, recomputed at each call:
  // {"configured_mode": security_mode} and, when security_mode is exactly
  // "Encryption" and encryption_protocol holds a non-empty text, an
  // "encryption" object of "protocol", "mac", "cipher", "cipher_key_size",
  // "handshake_completed", "mac_size" and "kx", in that order, each the
  // field's value or null.
  nlohmann::ordered_json security_info() const;

  // Whether adjusted_tx_rate_updated is strictly later than the last start
  // of the tunnel service on the reporter's side of the leg's bond: the
  // bond's tunnel_service_started_agg for an aggregator's report,
  // tunnel_service_started_bonder for any other node's. False when either
  // time has no value. Reads the reporter's most specific record, the leg
  // and its bond (each cached on its reference after the first read).
  bool recent_speed() const;

 private:
  // The subtype record of this status, or null when it has none.
  std::shared_ptr<const LegStatus> find_subtype_record() const;

  // nullopt: not looked up yet; a null pointer inside: this record itself.
  mutable std::optional<std::shared_ptr<const LegStatus>> subclass_;
};

}  // namespace zkcore::leg
