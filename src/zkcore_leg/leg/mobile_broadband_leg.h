#pragma once
// MobileBroadbandLeg: a leg that the bonder makes through a cellular modem.
//
// A leg configured with Mobile Broadband.
//
// It extends a Leg one to one (same id) with the modem and SIM settings the
// bonder needs: the provider profile holding the access point settings, the
// modem's IMEI, the SIM PIN, roaming, the access modes and radio bands the
// modem may use (codes of the catalogue in radio_catalogue.h), a mock flag
// and an optional MTU for the modem's interface. It is validated, saved and
// deleted through the Leg operations, so the bond hears of every change.
//
// The SIM PIN and the provider profile's APN password are secrets: they go
// into the configuration documents sent to nodes, and are never logged.
//
// An instance is a short-lived copy for one request, like every record; the
// provider profile and legacy record are read anew at each call of the
// attributes below, never cached. A configuration document takes the
// profile's three values from one read, made while the document is built.
// Not thread-safe.

#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/leg/radio_catalogue.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/legacy_legs.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/records/user.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::leg {

class MobileBroadbandLeg : public platform::RecordOf<MobileBroadbandLeg, Leg> {
 public:
  static const platform::RecordType& record_type();

  // The leg type's own texts ("type" in the configuration documents).
  static constexpr std::string_view type_name = "mobilebroadband";
  static constexpr std::string_view verbose_type = "Mobile broadband";
  // The catalogue, reachable from the leg type.
  static constexpr const auto& default_access_modes_choices = ACCESS_MODE_CHOICES;
  static constexpr const auto& default_radio_bands_choices = RADIO_BAND_CHOICES;
  static constexpr const auto& legacy_radio_band_choices = LEGACY_RADIO_BAND_CHOICES;
  // The names of this leg type's values whose change concerns the nodes,
  // after the Leg's own; "apn", "username", "password" and "type" are the
  // computed attributes below, the others fields.
  static inline const std::vector<std::string> mobile_broadband_config_update_fields = {
      "imei",          "sim_pin", "roaming",  "access_modes", "radio_bands", "mock",
      "interface_mtu", "apn",     "username", "password",     "type",
  };

  // The provider profile; required, and a profile in use cannot be deleted.
  platform::Ref<platform::MobileBroadbandProviderProfile> provider;
  // No value, or a text that passes the Luhn check; unique among the legs
  // that hold one. An empty text is stored as no value.
  std::optional<std::string> imei;
  std::string sim_pin;
  bool roaming = true;
  // Codes of the catalogue, in the order set, duplicates kept; a new empty
  // list for each new leg.
  platform::TextArray access_modes;
  platform::TextArray radio_bands;
  bool mock = false;
  // No value, or 576 to 1500.
  std::optional<std::int64_t> interface_mtu;

  // "Mobile Broadband leg 42", with ", failover" when `failover` is set;
  // "None" in place of the id before the leg is stored.
  std::string str() const override;
  // "mobilebroadbandleg".
  std::string get_type_str() const override;
  // MobileBroadbandLegStatus, for the type and for every instance.
  static const platform::RecordType& get_status_class();
  const platform::RecordType& status_class() const override { return get_status_class(); }

  // The provider profile's `apn`, `apn_username` and `apn_password`, read
  // from the store at each call. The profile's DoesNotExist when the leg has
  // none or it is gone.
  std::string apn() const;
  std::string username() const;
  std::string password() const;

  // The legacy record with this leg's id, read at each call; its
  // DoesNotExist when there is none.
  std::unique_ptr<platform::LegacyMobileBroadbandLeg> legacy_leg() const;

  // Runs the Leg validation (whose error, if any, ends it), then checks the
  // access modes and radio bands against the catalogue and the provider
  // profile against the bond's space. Throws one ValidationError with every
  // message found, keyed "access_modes", "radio_bands" and "provider":
  //   The mode "2G" is not valid / The modes "2G, 6g" are not valid
  //   The radio band "b1" is not valid / The radio bands "b1, b2" are not valid
  //   This bond's leg has a provider profile that is not valid for the space <space name>
  // An unset or missing provider profile gives no message here (the field's
  // own check reports it). Changes nothing.
  void clean() override;
  // The bond and the provider profile, which clean reads.
  std::vector<std::string_view> targets_clean_reads() const override { return {"bond", "provider"}; }

  // Asks the bonder to renew the modem link's DHCP lease: sends
  // leg_renewed_dhcp on behalf of `user` when the leg is enabled, then, in
  // every case, logs "Renew DHCP on <text form>" at info level. A
  // receiver's error reaches the caller, and then nothing is logged.
  void renew_dhcp(std::shared_ptr<platform::User> user = nullptr);

  std::vector<std::string> config_update_fields() const override { return mobile_broadband_config_update_fields; }
  // The Leg's version 1 document, then "interface_mac" set to "".
  nlohmann::ordered_json get_config_dict_v1(bool expand_related = true) const override;
  nlohmann::ordered_json get_config_dict_v2(bool expand_related = true) const override;

 protected:
  std::optional<nlohmann::ordered_json> config_attribute(const std::string& name) const override;

 private:
  class DocumentProfile;

  // The provider profile as it is stored now (one query).
  std::unique_ptr<platform::MobileBroadbandProviderProfile> current_provider() const;

  // While a document is built: the profile, read at the first of its values
  // the document takes (see DocumentProfile); otherwise empty.
  mutable bool building_document_ = false;
  mutable std::shared_ptr<const platform::MobileBroadbandProviderProfile> document_profile_;
};

}  // namespace zkcore::leg
