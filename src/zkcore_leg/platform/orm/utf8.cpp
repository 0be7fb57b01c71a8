/*
 * Decodes UTF-8 by hand, one sequence at a time. Both public functions walk the text with
 * sequence_length: utf8_length gives up at the first bad byte, while valid_utf8 replaces it and
 * goes on.
 */
#include "zkcore_leg/platform/orm/utf8.h"

#include <cstdint>

namespace zkcore::platform {
namespace {

// The length of the valid sequence that starts at `text[i]`, or 0 when no
// valid sequence starts there.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
  // An extra of 4 marks a byte that cannot lead, such as a stray 0x80. The second test keeps the
  // loop below inside the text.
  if (extra == 4 || i + extra >= text.size()) return 0;
  // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the loop builds
  // 0x20AC.
  std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

std::optional<std::size_t> utf8_length(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++length) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // most texts are ASCII: the short way
      ++i;
      continue;
    }
    std::size_t size = sequence_length(text, i);
    if (size == 0) return std::nullopt;
    i += size;
  }
  return length;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t size = sequence_length(text, i)) {
      out.append(text.substr(i, size));
      i += size;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte only, so a valid character right after a broken sequence survives.
      ++i;
    }
  }
  return out;
}

}  // namespace zkcore::platform
