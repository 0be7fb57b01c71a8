/*
 * Describes a committed leg from the record in memory, then words warnings from that summary
 * alone. Neither warning reads the store, so both still work when reading the leg back is what
 * failed.
 */
#include "zkcore_leg/app/saved_leg.h"

#include <fmt/format.h>

namespace zkcore::app {
namespace {

std::string port_text(const nlohmann::ordered_json& saved) {
  // The key must be present, even if null: at() throws when it is missing.
  const nlohmann::ordered_json& port = saved.at("tunnel_port");
  return port.is_null() ? "its tunnel port" : "tunnel port " + port.dump();
}

}  // namespace

nlohmann::ordered_json saved_leg_summary(const zkcore::leg::Leg& leg) {
  auto or_null = [](const std::optional<std::int64_t>& value) {
    // Both branches are spelled out as JSON so that an absent value becomes null.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  return {{"id", or_null(leg.id)}, {"bond", or_null(leg.bond.id())}, {"tunnel_port", or_null(leg.tunnel_port)}};
}

std::string after_commit_warning(const nlohmann::ordered_json& saved, const zkcore::platform::AfterCommitError& error) {
  // Port 4001 reads "tunnel port 4001 may stay reserved"; a null port reads "its tunnel port may
  // stay reserved".
  return fmt::format(
      "leg {} was saved, but releasing its reserved tunnel port after the commit failed ({}): {} may "
      "stay reserved until the shared cache is cleared",
      saved.at("id").dump(), error.what(), port_text(saved));
}

std::string read_back_warning(const nlohmann::ordered_json& saved, const std::exception& error) {
  return fmt::format("leg {} was saved (bond {}, {}), but it could not be read back to be shown: {}",
                     saved.at("id").dump(), saved.at("bond").dump(), port_text(saved), error.what());
}

}  // namespace zkcore::app
