#pragma once
// How wide a text is on a terminal, and how wide the terminal is. Widths are
// glibc's wcwidth of each character in the locale of the environment (set by
// main for LC_CTYPE): a CJK character takes two columns, a combining accent
// none. A text that the locale cannot decode counts one column a character.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zkcore::cli {

std::size_t display_width(std::string_view text);

// `text` cut into lines of at most `width` columns, at the last space or
// after the last of `break_after` (a table's cells add "_" and "/", so that
// identifiers such as ADJUSTED_TX_RATE and paths break), else inside a word;
// at least one line.
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width, std::string_view break_after = ",");

// The columns of the terminal that standard output writes to; 0 when it is
// not a terminal (a pipe or a file: nothing is cut to fit).
std::size_t output_terminal_width();

}  // namespace zkcore::cli
