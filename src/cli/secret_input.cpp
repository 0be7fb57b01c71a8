/*
 * Turns FIELD=PATH arguments into FIELD=VALUE texts by reading each value from a file or standard
 * input. The work runs in two passes: the arguments are all parsed and checked first, then the
 * sources are read in the same order. Problems found on the way are thrown as InputError.
 */
#include "cli/secret_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/secrets.h"

namespace zkcore::cli {
namespace {

struct SecretFile {
  std::string field;
  std::string path;
};

SecretFile secret_file_of(const std::string& argument) {
  // The first "=" splits, so a path may hold more of them: sim_pin=/a=b gives the path /a=b. An
  // empty field or path is refused.
  std::size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
    throw app::InputError("--secret-file \"" + argument + "\" is not FIELD=PATH");
  }
  SecretFile file{argument.substr(0, equals), argument.substr(equals + 1)};
  if (!app::is_secret_name(file.field)) {
    throw app::InputError("field \"" + file.field + "\" is not a secret: give it as " + file.field + "=VALUE");
  }
  return file;
}

// Takes the error number as an argument because building the strings here could change errno.
[[noreturn]] void throw_unreadable(const SecretFile& file, int error) {
  std::string source = file.path == "-" ? std::string("standard input") : file.path;
  throw app::InputError("cannot read field \"" + file.field + "\" from " + source + ": " + std::strerror(error));
}

std::string read_all(int fd, const SecretFile& file) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return out;
    // A signal interrupted the read before any data came, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_unreadable(file, errno);
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string read_secret(const SecretFile& file) {
  // Standard input was not opened here, so it is not closed either.
  if (file.path == "-") return read_all(STDIN_FILENO, file);
  int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_unreadable(file, errno);
  // read_all can throw, and the descriptor has to be closed on that path too.
  try {
    std::string out = read_all(fd, file);
    close(fd);
    return out;
  } catch (...) {
    close(fd);
    throw;
  }
}

std::string without_final_line_ending(std::string text) {
  // Removes one ending only: "1234\r\n" gives "1234", "1234\n\n" keeps one "\n", and a lone final
  // "\r" stays.
  if (text.ends_with('\n')) {
    text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
  }
  return text;
}

}  // namespace

std::vector<std::string> read_secret_assignments(const std::vector<std::string>& arguments) {
  std::vector<SecretFile> files;
  bool reads_stdin = false;
  for (const std::string& argument : arguments) {
    files.push_back(secret_file_of(argument));
    if (files.back().path != "-") continue;
    // The first read would take standard input to its end, leaving nothing for a second field.
    if (reads_stdin) throw app::InputError("--secret-file reads standard input for one field only");
    reads_stdin = true;
  }
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const SecretFile& file : files) out.push_back(file.field + "=" + without_final_line_ending(read_secret(file)));
  return out;
}

}  // namespace zkcore::cli
