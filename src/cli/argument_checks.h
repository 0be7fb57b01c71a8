#pragma once
// The checks of legctl's typed arguments, in the project's words. CLI11
// converts a value only once its checks have passed, so a check's message is
// the one a user sees: `ID: "abc" is not a leg id (a whole number)`, never
// CLI11's own "Could not convert: ID = abc".
//
// Each check also says what its argument names (its domain), for the shell's
// completion (see completion.h): the ids of a record type, fixed choices,
// leg types, reporting nodes, or the FIELD=VALUE assignments of a command.
// `mark` attaches a domain to an argument that is checked elsewhere (by the
// command itself, whose message names the known values).

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zkcore::cli {

struct ArgumentDomain {
  enum class Kind {
    record_ids,  // ids of `records`
    choices,     // `choices`
    leg_types,   // interfaceleg, mobilebroadbandleg
    reporters,   // node ids, "bonder", "aggregator"
    creation,    // FIELD=VALUE of a new leg of the type given before them
    update,      // FIELD=VALUE of the leg whose id is given before them
    report,      // FIELD=VALUE of a report about the leg given before them
  };
  Kind kind;
  std::string records = {};  // record_ids: the record type's label ("zkcore.Leg")
  std::vector<std::string> choices = {};
};

// A whole number naming a record of the type `label`; `what` is how the
// message names it ("a leg id").
CLI::Validator record_id(const std::string& label, const std::string& what);

// One of `values`: `"3" is not a document format (1 or 2)`.
CLI::Validator one_of(const std::string& what, const std::vector<std::string>& values);

// A whole number from `min` to `max`: `"99999" is not a port (0 to 65535)`.
CLI::Validator number_from(const std::string& what, std::int64_t min, std::int64_t max);

// A whole number of at least `min`: `"0" is not a number of legs (at least 1)`.
CLI::Validator at_least(const std::string& what, std::int64_t min);

// A file that exists: `"x.json" does not exist`, `"/tmp" is a folder`.
CLI::Validator existing_file();

// A check that lets every value pass, naming the argument's domain.
CLI::Validator mark(ArgumentDomain::Kind kind);

// The domain of `option`, as its first check names it; none when it has no
// such check.
std::optional<ArgumentDomain> domain_of(const CLI::Option& option);

}  // namespace zkcore::cli
