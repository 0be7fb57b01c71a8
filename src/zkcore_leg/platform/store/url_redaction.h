#pragma once
// Store URLs as messages and logs may show them: without their passwords.
//
// A PostgreSQL URL ("postgresql://...", "postgres://...") or connection
// string ("host=... password=...") is read as libpq reads it
// (PQconninfoParse), so what counts as its password is what libpq would send
// as one, whatever the letter case or quoting of the text. Where libpq cannot
// read the text, or reads it in a way that leaves a password's remains in
// another part (an unescaped "@" or "/" inside the password: libpq ends the
// user part at the first "@" or "/"), everything that could be a password is
// hidden instead. A SQLite URL holds no password and is shown as it is.
//
// Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace zkcore::platform {

// `url` with every password replaced by "***", for messages and logs. A
// PostgreSQL URL is shown in the form it was given, rebuilt from libpq's
// reading of it: user, host, port, database, then the other parameters
// ("postgresql://leg:***@db.example:5432/legs?sslmode=require"); a
// connection string as its key=value pairs. Where the password's extent is
// unclear, the whole part before the last "@" is "***", and so is the query
// of a URL that libpq cannot read.
std::string redact_url(std::string_view url);

// `message`, a driver's error about `url`, with every text that may be a
// password of `url` replaced by "***": libpq quotes the parts of a URL it
// cannot read or connect with (a malformed password, a host name that holds
// the end of one), and those parts may be secret.
std::string without_url_secrets(std::string message, std::string_view url);

// Whether `url` holds a password, or text that `redact_url` hides as one.
bool url_has_password(std::string_view url);

}  // namespace zkcore::platform
