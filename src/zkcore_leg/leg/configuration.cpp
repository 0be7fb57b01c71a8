// What every leg adds to the configuration documents of its base: its
// update field list, and "minimum_mtu" 0 in both versions.

#include <nlohmann/json.hpp>

#include "zkcore_leg/leg/leg.h"

namespace zkcore::leg {

std::vector<std::string> Leg::get_config_update_fields() const {
  std::vector<std::string> names = ConfigSaveMixin::get_config_update_fields();
  names.insert(names.end(), leg_config_update_fields.begin(), leg_config_update_fields.end());
  return names;
}

nlohmann::ordered_json Leg::get_config_dict_v1(bool expand_related) const {
  nlohmann::ordered_json document = ConfigSaveMixin::get_config_dict_v1(expand_related);
  document["minimum_mtu"] = 0;
  return document;
}

nlohmann::ordered_json Leg::get_config_dict_v2(bool expand_related) const {
  nlohmann::ordered_json document = ConfigSaveMixin::get_config_dict_v2(expand_related);
  document["minimum_mtu"] = 0;
  return document;
}

std::optional<nlohmann::ordered_json> Leg::config_attribute(const std::string& name) const {
  if (name == "allow_local_web_server_access") return allow_local_web_server_access();
  return ConfigSaveMixin::config_attribute(name);
}

}  // namespace zkcore::leg
