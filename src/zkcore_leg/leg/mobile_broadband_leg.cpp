#include "zkcore_leg/leg/mobile_broadband_leg.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zkcore_leg/leg/mobile_broadband_leg_status.h"
#include "zkcore_leg/leg/module_logger.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/utils.h"
#include "zkcore_leg/platform/records/bond.h"

namespace zkcore::leg {
namespace {

using platform::field;
using platform::FieldKind;

// The codes of `codes` that `accepted` refuses, in list order, each time
// they occur.
template <class Accepted>
std::vector<std::string> refused(const platform::TextArray& codes, Accepted accepted) {
  std::vector<std::string> out;
  for (const std::string& code : codes) {
    if (!accepted(code)) out.push_back(code);
  }
  return out;
}

// "The <one> "a" is not valid" for one code, "The <many> "a, b" are not
// valid" for several.
std::string refusal(std::string_view one, std::string_view many, const std::vector<std::string>& codes) {
  // Callers pass a list only after checking that it is not empty; an empty one would take the
  // plural form and quote nothing.
  if (codes.size() == 1) return fmt::format("The {} \"{}\" is not valid", one, codes.front());
  return fmt::format("The {} \"{}\" are not valid", many, fmt::join(codes, ", "));
}

// Shared by access_modes and radio_bands, which differ only in the label of an element. Which
// codes are acceptable is not settled here but in clean().
platform::FieldOptions code_list(std::string element_verbose_name) {
  return {.blank = true,
          .default_function = platform::empty_list,
          .element_max_length = 1024,
          .element_verbose_name = std::move(element_verbose_name)};
}

}  // namespace

const platform::RecordType& MobileBroadbandLeg::record_type() {
  // Built on the first call and kept, so every caller gets the same object; record types are
  // compared by address elsewhere, as is_plain_leg() does. Asking for the parent inside the
  // initializer ensures that Leg's type exists first. An empty IMEI is treated as null because the
  // field is unique: legs without one would otherwise clash on the empty string.
  static const platform::RecordType
      type =
          platform::define_record_type<MobileBroadbandLeg>(
              {
                  .app_label = "zkcore",
                  .name = "MobileBroadbandLeg",
                  .verbose_name = "Mobile broadband leg",
                  .parent = &Leg::record_type(),
                  .fields =
                      {
                          field<&MobileBroadbandLeg::provider>(
                              "provider", FieldKind::reference,
                              {.to = "MobileBroadbandProviderProfile", .on_delete = platform::OnDelete::protect}),
                          field<&MobileBroadbandLeg::imei>("imei", FieldKind::text,
                                                           {.null = true,
                                                            .blank = true,
                                                            .unique = true,
                                                            .empty_is_null = true,
                                                            .max_length = 30,
                                                            .verbose_name = "IMEI",
                                                            .validators = {platform::luhn_validator}}),
                          field<&MobileBroadbandLeg::sim_pin>("sim_pin", FieldKind::text,
                                                              {.blank = true,
                                                               .default_value = std::string(),
                                                               .max_length = 30,
                                                               .verbose_name = "SIM PIN"}),
                          field<&MobileBroadbandLeg::roaming>("roaming", FieldKind::boolean, {.default_value = true}),
                          field<&MobileBroadbandLeg::access_modes>("access_modes", FieldKind::text_array,
                                                                   code_list("Access Mode")),
                          field<&MobileBroadbandLeg::radio_bands>("radio_bands", FieldKind::text_array,
                                                                  code_list("Radio Band")),
                          field<&MobileBroadbandLeg::mock>("mock", FieldKind::boolean, {.default_value = false}),
                          field<&MobileBroadbandLeg::interface_mtu>(
                              "interface_mtu", FieldKind::positive_integer,
                              {.null = true, .blank = true, .min_value = 576, .max_value = 1500}),
                      },
                  .ordering = {"id"},
              });
  return type;
}

// A stored failover leg with id 7 reads "Mobile Broadband leg 7, failover"; an unsaved leg shows
// "None" for the id.
std::string MobileBroadbandLeg::str() const {
  return "Mobile Broadband leg " + (id ? std::to_string(*id) : std::string("None")) + (failover ? ", failover" : "");
}

std::string MobileBroadbandLeg::get_type_str() const { return "mobilebroadbandleg"; }

const platform::RecordType& MobileBroadbandLeg::get_status_class() { return MobileBroadbandLegStatus::record_type(); }

std::unique_ptr<platform::MobileBroadbandProviderProfile> MobileBroadbandLeg::current_provider() const {
  // An unset provider throws before any query, and the id is dereferenced below only once it is
  // known to exist. Each call returns a separate record owned by the caller.
  if (!provider.id()) {
    throw platform::MobileBroadbandProviderProfile::DoesNotExist(str() + " has no provider profile");
  }
  return platform::MobileBroadbandProviderProfile::objects(session()).get(*provider.id());
}

// Marks the leg as building a document for its lifetime. The profile read
// during the document is dropped at its end, so the next document, like
// every call of apn(), username() and password(), reads it anew. Nothing
// but the document's own assembly runs in between, so its three values are
// those three separate reads would give.
class MobileBroadbandLeg::DocumentProfile {
 public:
  // The old flag is saved in outer_ before the body sets it, which is how a nested scope knows
  // that it is not the outermost.
  explicit DocumentProfile(const MobileBroadbandLeg& leg) : leg_(leg), outer_(leg.building_document_) {
    leg_.building_document_ = true;
  }
  // Being a destructor, this also runs when assembling the document throws, so a failure leaves
  // neither the flag nor a stale profile on the leg.
  ~DocumentProfile() {
    if (outer_) return;  // a document within a document keeps the outer one's read
    leg_.building_document_ = false;
    leg_.document_profile_.reset();
  }
  // A copy would clear the flag and drop the profile when it was destroyed, while the original
  // scope was still open.
  DocumentProfile(const DocumentProfile&) = delete;
  DocumentProfile& operator=(const DocumentProfile&) = delete;

 private:
  const MobileBroadbandLeg& leg_;
  const bool outer_;
};

// The loaded profile is a temporary that lives until the end of the statement; the returned string
// is a copy and does not depend on it.
std::string MobileBroadbandLeg::apn() const { return current_provider()->apn; }

std::string MobileBroadbandLeg::username() const { return current_provider()->apn_username; }

std::string MobileBroadbandLeg::password() const { return current_provider()->apn_password; }

std::unique_ptr<platform::LegacyMobileBroadbandLeg> MobileBroadbandLeg::legacy_leg() const {
  const platform::RecordType& legacy = session().registry().get_model("zkcore", "LegacyMobileBroadbandLeg");
  // The legacy record is looked up under this leg's own id, so an unsaved leg has nothing to look
  // up. The dereference below relies on this call throwing.
  if (!id) legacy.throw_does_not_exist(str() + " is not stored, so it has no " + legacy.name);
  return platform::record_cast<platform::LegacyMobileBroadbandLeg>(platform::load_record(session(), legacy, *id));
}

void MobileBroadbandLeg::clean() {
  Leg::clean();
  platform::ValidationErrors errors;
  if (auto modes = refused(access_modes, is_access_mode); !modes.empty()) {
    errors.add("access_modes", refusal("mode", "modes", modes));
  }
  if (auto bands = refused(radio_bands, is_radio_band); !bands.empty()) {
    errors.add("radio_bands", refusal("radio band", "radio bands", bands));
  }
  std::optional<std::int64_t> profile_id;
  try {
    profile_id = provider.get(session()).id;
  } catch (const platform::ObjectDoesNotExist&) {
    // No profile set, or it is gone: the field's own check reports that.
  }
  try {
    if (profile_id) {
      const platform::Ref<platform::Space>& space = bond.get(session()).space;
      // The space itself is read only for the message, so a valid profile
      // costs one question to the store.
      if (space.has_value() && !platform::Space::allows_provider_profile(session(), *space.id(), *profile_id)) {
        errors.add("provider", "This bond's leg has a provider profile that is not valid for the space " +
                                   space.get(session()).name);
      }
    }
  } catch (const platform::ObjectDoesNotExist&) {
    // No bond, or it is gone: the field's own check reports that, as for the
    // profile.
  }
  errors.raise_if_any();
}

void MobileBroadbandLeg::renew_dhcp(std::shared_ptr<platform::User> user) {
  // Only an enabled leg sends the signal; the log line below is written either way.
  if (is_enabled()) session().host().signals().leg_renewed_dhcp.send({&leg_class(), *this, std::move(user)});
  module_logger(session().host()).info("Renew DHCP on {}", str());
}

nlohmann::ordered_json MobileBroadbandLeg::get_config_dict_v1(bool expand_related) const {
  // Must be created before the base call and stay in scope until it has finished, or each profile
  // value would be read separately.
  DocumentProfile profile(*this);
  nlohmann::ordered_json document = Leg::get_config_dict_v1(expand_related);
  // This type adds the key with an empty value to the v1 document only; the v2 method adds nothing
  // to the base result.
  document["interface_mac"] = "";
  return document;
}

nlohmann::ordered_json MobileBroadbandLeg::get_config_dict_v2(bool expand_related) const {
  DocumentProfile profile(*this);
  // The document is fully built before the scope object is destroyed, so the shared profile is
  // available throughout.
  return Leg::get_config_dict_v2(expand_related);
}

std::optional<nlohmann::ordered_json> MobileBroadbandLeg::config_attribute(const std::string& name) const {
  if (name == "apn" || name == "username" || name == "password") {
    // The profile is loaded at the first of the three names, so a document that asks for none of
    // them costs no query, and one that asks for all three costs one.
    if (building_document_ && !document_profile_) document_profile_ = current_provider();
    // Held as a shared pointer in both cases: it either shares the document's profile or takes
    // over a freshly loaded one, which is released on return.
    std::shared_ptr<const platform::MobileBroadbandProviderProfile> profile =
        building_document_ ? document_profile_ : current_provider();
    return name == "apn" ? profile->apn : name == "username" ? profile->apn_username : profile->apn_password;
  }
  if (name == "type") return std::string(type_name);
  // Names not handled above are left to the base class.
  return Leg::config_attribute(name);
}

}  // namespace zkcore::leg
