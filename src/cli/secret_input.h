#pragma once
// Secrets given outside the command line. Every user of the machine can read
// a command's arguments (ps, /proc/PID/cmdline), so a secret given as
// FIELD=VALUE is theirs too. A secret field (see secrets.h: sim_pin, ...) is
// given instead as --secret-file FIELD=PATH: its value is the content of the
// file PATH, or of standard input for the PATH "-", without one final line
// ending ("\n" or "\r\n"), as libpq reads a .pgpass line and docker login
// --password-stdin a password. A file named "-" is given as "./-".
//
// Errors are UsageErrors: a argument that is not FIELD=PATH, a field that is not
// a secret, standard input named twice, a file that cannot be read. No
// message holds a value read.

#include <string>
#include <vector>

namespace zkcore::cli {

// The FIELD=VALUE arguments that `arguments` (each FIELD=PATH) stand for, in
// their order, read from the files and from file descriptor 0 for "-". The
// fields are checked as FIELD=VALUE arguments are (see field_assignments.h).
std::vector<std::string> read_secret_assignments(const std::vector<std::string>& arguments);

}  // namespace zkcore::cli
