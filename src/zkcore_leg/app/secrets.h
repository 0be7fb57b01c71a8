#pragma once
// Secrets in what legctl shows: PINs, PUKs, passwords and other secrets of a
// record (a mobile broadband leg's PIN, a PPP password) are shown as
// kMask unless the operator asks for them (--show-secrets). A field or
// document key is a secret when one of the words of its name (split at
// "_") is pin, puk, password, passwd or secret: "pin", "ppp_password" and
// "apn_password" are, "ping_time" and "spin" are not.

#include <nlohmann/json.hpp>
#include <string_view>

namespace zkcore::app {

inline constexpr std::string_view kMask = "********";

bool is_secret_name(std::string_view name);

// `document` with the value of every secret key, at any depth, replaced by
// kMask; a secret without value (null or "") is left as it is, so that an
// operator can see that it is unset.
nlohmann::ordered_json mask_secrets(nlohmann::ordered_json document);

}  // namespace zkcore::app
