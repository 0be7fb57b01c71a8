#include "cli/display_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cwchar>

namespace zkcore::cli {
namespace {

struct Character {
  std::size_t bytes;
  std::size_t columns;
};

// The character at the start of `text` (not empty).
Character next_character(std::string_view text) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  std::size_t bytes = std::mbrtowc(&wide, text.data(), text.size(), &state);
  if (bytes == 0) return {1, 0};
  if (bytes == static_cast<std::size_t>(-1) || bytes == static_cast<std::size_t>(-2)) {
    // Not a character of the locale: one byte of it, and a column for each
    // UTF-8 lead byte, so a UTF-8 text read in the C locale still counts its
    // characters.
    bool continuation = (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80;
    return {1, continuation ? 0U : 1U};
  }
  int columns = ::wcwidth(wide);
  return {bytes, columns < 0 ? 0U : static_cast<std::size_t>(columns)};
}

// Where to end a line of `text` that holds `fitting` bytes in the width: at
// the last space or after the last of `break_after`, else `fitting`.
std::size_t break_point(std::string_view text, std::size_t fitting, std::string_view break_after) {
  std::size_t space = text.substr(0, fitting + 1).find_last_of(' ');
  std::size_t comma = text.substr(0, fitting).find_last_of(break_after);
  std::size_t end = 0;
  if (space != std::string_view::npos) end = space;
  if (comma != std::string_view::npos && comma + 1 > end) end = comma + 1;
  return end > 0 ? end : fitting;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    Character character = next_character(text);
    columns += character.columns;
    text.remove_prefix(character.bytes);
  }
  return columns;
}

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width, std::string_view break_after) {
  std::vector<std::string> lines;
  while (display_width(text) > width) {
    std::size_t fitting = 0;
    std::size_t columns = 0;
    for (std::string_view rest = text; !rest.empty();) {
      Character character = next_character(rest);
      if (columns + character.columns > width && fitting > 0) break;
      columns += character.columns;
      fitting += character.bytes;
      rest.remove_prefix(character.bytes);
    }
    std::size_t end = break_point(text, fitting, break_after);
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  lines.emplace_back(text);
  return lines;
}

std::size_t output_terminal_width() {
  if (::isatty(STDOUT_FILENO) == 0) return 0;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace zkcore::cli
