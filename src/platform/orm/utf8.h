#pragma once
// UTF-8 texts: whether a text is valid UTF-8, and how many characters it
// holds. Valid is well-formed as Unicode defines it: no overlong form, no
// surrogate, nothing above U+10FFFF, no truncated sequence. Both stores keep
// texts as UTF-8 (PostgreSQL refuses anything else).

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// The number of characters of `text`, or no value when it is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

}  // namespace platform
