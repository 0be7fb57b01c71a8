/*
 * Adds the root command's options to the help of subcommands and wraps long lines to the terminal.
 * make_help() lets CLI11 lay out the whole text, footer included, then passes it to wrap_help(),
 * which works line by line and finds the description column from the spacing.
 */
#include "cli/help_formatter.h"

#include <sstream>

#include "cli/display_width.h"

namespace zkcore::cli {
namespace {

// Where the text of `line` continues on its further lines: at its description
// column when it has one (an option's or a command's line), else at its own
// indentation.
std::size_t hanging_indent(const std::string& line, std::size_t column_width) {
  std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string::npos) return 0;
  // With a column width of 30, the text must start exactly at index 30 after a space, and a gap of
  // two spaces must begin earlier. The gap tells a description column from prose that happens to
  // have a word starting there.
  if (line.size() > column_width && line[column_width - 1] == ' ' && line[column_width] != ' ' &&
      line.find("  ", indent) < column_width) {
    return column_width;
  }
  return indent;
}

void append_wrapped(std::string& out, const std::string& line, std::size_t width, std::size_t column_width) {
  if (display_width(line) <= width) {
    out += line + '\n';
    return;
  }
  std::size_t indent = hanging_indent(line, column_width);
  // Gives up the description column when it would leave under 20 columns for text: indent 30 in
  // width 45 falls back to the line's own indentation.
  if (indent + 20 > width) indent = line.find_first_not_of(' ');
  std::string lead = line.substr(0, indent);
  std::string prefix = lead;
  for (const std::string& part : wrap_to_width(line.substr(indent), width - indent)) {
    out += prefix + part + '\n';
    // The first part keeps the option's name as its lead; later parts get spaces of the same
    // length.
    prefix.assign(indent, ' ');
  }
}

}  // namespace

std::string wrap_help(const std::string& help, std::size_t width, std::size_t column_width) {
  if (width == 0) return help;
  std::string out;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) append_wrapped(out, line, width, column_width);
  // Each line was given a newline, so the last is removed when the input did not end in one.
  if (!help.empty() && help.back() != '\n') out.pop_back();
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
  return wrap_help(CLI::Formatter::make_help(app, std::move(name), mode), output_terminal_width(), get_column_width());
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  std::string globals;
  // The root's own help already lists these options, so only subcommands get the extra section.
  if (root != app) {
    globals = "Global options:\n";
    for (const CLI::Option* option : root->get_options()) {
      if (option == root->get_help_ptr() || option == root->get_version_ptr()) continue;
      globals += make_option(option, false);
    }
    globals += '\n';
  }
  return globals + CLI::Formatter::make_footer(app);
}

}  // namespace zkcore::cli
