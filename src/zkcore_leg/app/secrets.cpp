/*
 * Masks a JSON document by walking it recursively and testing each object key word by word.
 * Scalars come back unchanged, which ends the recursion.
 */
#include "zkcore_leg/app/secrets.h"

#include <array>

namespace zkcore::app {
namespace {

constexpr std::array<std::string_view, 5> kSecretWords = {"pin", "puk", "password", "passwd", "secret"};

bool is_secret_word(std::string_view word) {
  for (std::string_view secret : kSecretWords) {
    // The comparison is exact and case-sensitive, so "PIN" does not match.
    if (word == secret) return true;
  }
  return false;
}

bool holds_value(const nlohmann::ordered_json& value) {
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

}  // namespace

bool is_secret_name(std::string_view name) {
  while (true) {
    std::size_t end = name.find('_');
    // The last word is tested before the loop gives up, since substr accepts npos as "the rest".
    // For "ppp_password", "ppp" fails, four characters are dropped and "password" matches.
    if (is_secret_word(name.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    name.remove_prefix(end + 1);
  }
}

nlohmann::ordered_json mask_secrets(nlohmann::ordered_json document) {
  if (document.is_array()) {
    for (auto& element : document) element = mask_secrets(std::move(element));
  } else if (document.is_object()) {
    for (const auto& item : document.items()) {
      nlohmann::ordered_json& value = item.value();
      // A secret key holding an object or array is masked whole, without descending into it.
      value = is_secret_name(item.key()) && holds_value(value) ? nlohmann::ordered_json(kMask)
                                                               : mask_secrets(std::move(value));
    }
  }
  return document;
}

}  // namespace zkcore::app
