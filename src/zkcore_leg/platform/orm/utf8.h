#pragma once
// UTF-8 texts: whether a text is valid UTF-8, how many characters it holds,
// and a valid form of one that is not. Valid is well-formed as Unicode
// defines it: no overlong form, no surrogate, nothing above U+10FFFF, no
// truncated sequence. Both stores keep texts as UTF-8 (PostgreSQL refuses
// anything else), and JSON can carry nothing else.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zkcore::platform {

// The number of characters of `text`, or no value when it is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

// `text` with each byte that is not part of a valid sequence replaced by
// U+FFFD (the replacement character); a valid text comes back as it is.
std::string valid_utf8(std::string_view text);

}  // namespace zkcore::platform
