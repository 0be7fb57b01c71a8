#pragma once
// MobileBroadbandLegStatus: what a node reports about a mobile broadband leg,
// besides the general leg status of LegStatus, which it extends one to one
// (same id): the modem, the SIM, the network the modem is registered with,
// the signal quality, the last connection error, and the addressing the
// modem link obtained by DHCP, PPP or static configuration, each of those
// three groups led by its own `*_updated` timestamp.
//
// The server's handling of node reports writes the values; only `method` is
// offered for editing. The JSON fields hold the JSON text as the node
// reported it; `modem_modes` and `modem_capabilities` cannot be null in the
// store and still give back no value (stored as the JSON null). Only
// `modem_modes` is read here.
//
// An instance is a short-lived copy for one request, like every record. Not
// thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zkcore_leg/leg/status.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::leg {

// (code, label) pairs offered for a modem's access modes.
using AccessModeChoices = std::vector<std::pair<std::string, std::string>>;

class MobileBroadbandLegStatus : public platform::RecordOf<MobileBroadbandLegStatus, LegStatus> {
 public:
  static const platform::RecordType& record_type();

  // Without prefix length.
  std::optional<std::string> address;
  // 0 to 100.
  std::optional<std::int64_t> signal_quality;
  std::optional<std::string> access_technologies;   // JSON
  std::optional<std::string> detected_radio_bands;  // JSON
  std::optional<std::string> carrier_name;
  std::optional<std::string> carrier_code;
  std::optional<std::string> carrier_registration_state;
  std::optional<std::string> modem_imei;
  std::optional<std::string> modem_manufacturer;
  std::optional<std::string> modem_model;
  std::optional<std::string> modem_hardware_revision;
  std::optional<std::string> modem_firmware_revision;
  // JSON: {"supported": [{"allowed": ["3G", "4G"], ...}, ...], ...}.
  std::optional<std::string> modem_modes;
  std::optional<std::string> modem_capabilities;  // JSON
  std::optional<std::string> sim_iccid;
  std::optional<std::string> sim_imsi;
  std::optional<std::string> sim_phone_number;
  std::optional<platform::Timestamp> status_updated;
  std::optional<std::string> connection_error;
  std::optional<platform::Timestamp> connection_error_reported;
  std::optional<std::string> method;
  std::optional<platform::Timestamp> dhcp_updated;
  std::optional<std::string> dhcp_subnet;
  std::optional<std::string> dhcp_domain;
  std::optional<std::int64_t> dhcp_mtu;
  std::optional<std::string> dhcp_router;
  std::optional<std::int64_t> dhcp_lease;
  std::optional<std::string> dhcp_error;
  std::optional<platform::Timestamp> ppp_updated;
  std::optional<std::string> ppp_remote_mac;
  std::optional<std::string> ppp_remote_ip;
  std::optional<std::string> ppp_error;
  std::optional<platform::Timestamp> static_updated;
  // With prefix length ("192.0.2.10/24").
  std::optional<std::string> static_address;
  // Without prefix length.
  std::optional<std::string> static_router;

  // Whether `connection_error` holds a non-empty text.
  bool has_connect_error() const;

  // The access modes offered for this leg's modem: the access mode catalogue
  // when `modem_modes` is no value (or the JSON null); otherwise every
  // distinct text of the "allowed" lists of the elements of its "supported"
  // list (an absent "supported" counts as empty), sorted by character code
  // as reported, each as (lower case, upper case): 4g and 3G give (3g, 3G),
  // (4g, 4G); an empty object gives an empty list. ASCII letters change
  // case, other characters are kept. A value
  // of another shape (not an object, a "supported" that is not a list, an
  // element without an "allowed" list, an allowed value that is not a text)
  // is a platform::ValueError naming what was wrong.
  AccessModeChoices get_access_modes_choices() const;

  // The name to show for the network the modem is registered with:
  // `carrier_name` itself (a name, or no value) unless it is "unknown" or
  // empty; then "Unknown" when `carrier_code` is no value or empty, else the
  // name of the first provider (by id) whose network ids hold the code, else
  // "Unknown (<code>)". Exact, case-sensitive comparisons. At most one query.
  std::optional<std::string> get_carrier_name() const;
};

}  // namespace zkcore::leg
