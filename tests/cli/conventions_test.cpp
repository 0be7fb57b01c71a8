// legctl keeps the habits operators bring from other command-line tools:
// help as a command, mistyped commands named with the closest one, quiet
// unless asked, a failed write reported, one rule for a missing reference.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "legctl_store_test.h"
#include "zkcore_leg/platform/orm/schema.h"

namespace {

using test_support::LegctlOutcome;
using ::testing::HasSubstr;

// The display width of the widest line of a UTF-8 `text`.
std::size_t widest_line(const std::string& text) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::size_t most = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::wstring wide(line.size() + 1, L'\0');
    wide.resize(std::mbstowcs(wide.data(), line.c_str(), wide.size()));
    most = std::max(most, static_cast<std::size_t>(::wcswidth(wide.c_str(), wide.size())));
  }
  return most;
}

class ConventionsTest : public test_support::LegctlStoreTest {
 protected:
  // legctl on the test store with no configuration file and no variable.
  LegctlOutcome bare(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", url()});
    return test_support::run_legctl(dir(), {{std::move(args)}}).front();
  }
};

TEST_F(ConventionsTest, HelpIsACommandAndAMistypedCommandNamesTheClosest) {
  const std::vector<std::vector<std::string>> commands = {
      {}, {"leg"}, {"leg", "create"}, {"addressing", "create"}, {"token", "list"}, {"serve"}, {"config"}};
  for (const auto& command : commands) {
    std::vector<std::string> asked = {"help"};
    asked.insert(asked.end(), command.begin(), command.end());
    std::vector<std::string> flag = command;
    flag.emplace_back("--help");
    SCOPED_TRACE(testing::PrintToString(asked));
    LegctlOutcome help = legctl(asked);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_THAT(help.out, HasSubstr("Usage:"));
    EXPECT_EQ(help.out, legctl(flag).out);
  }

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"leg", "shw", "3"}, "unknown command 'shw' for 'legctl leg'; did you mean 'show'?"},
      {{"lge", "list"}, "unknown command 'lge' for 'legctl'; did you mean 'leg'?"},
      {{"tokn", "list"}, "unknown command 'tokn' for 'legctl'; did you mean 'token'?"},
      {{"addressing", "delte", "1"}, "unknown command 'delte' for 'legctl addressing'; did you mean 'delete'?"},
      {{"help", "leg", "explian"}, "unknown command 'explian' for 'legctl leg'; did you mean 'explain'?"},
      {{"leg", "frobnicate"}, "unknown command 'frobnicate' for 'legctl leg'; see 'legctl leg --help'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LegctlOutcome outcome = legctl(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "legctl: error: " + c.message + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

// legctl alone, or a group of commands alone, is a request for its help
// (exit 0, as `help` is), and `version` is a command as --version is a flag.
TEST_F(ConventionsTest, AGroupAloneShowsItsHelpAndVersionIsACommand) {
  for (const std::vector<std::string>& group :
       std::vector<std::vector<std::string>>{{}, {"leg"}, {"--json", "token"}}) {
    SCOPED_TRACE(testing::PrintToString(group));
    std::vector<std::string> asked = group;
    asked.emplace_back("--help");
    LegctlOutcome alone = legctl(group);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(alone.out, legctl(asked).out);
  }
  EXPECT_EQ(legctl({"leg", "--db"}).status, 2);  // the option's value is missing, not the command

  LegctlOutcome version = legctl({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, legctl({"--version"}).out);
  Json document = json({"version"});
  EXPECT_EQ(document.value("store_schema", 0), zkcore::platform::kSchemaVersion);
  EXPECT_THAT(version.out, HasSubstr(document.value("legctl", "?") + " (commit " + document.value("commit", "?")));
}

// A command line that cannot be parsed is told in legctl's words, naming the
// argument, what it takes and where the help is; never CLI11's own texts.
TEST_F(ConventionsTest, ACommandLineThatCannotBeParsedIsToldInLegctlsWords) {
  const std::string folder = dir().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"leg", "show", "abc"}, "ID: \"abc\" is not a leg id (a whole number)"},
      {{"leg", "history", "1x"}, "ID: \"1x\" is not a leg id (a whole number)"},
      {{"status", "report", "bonder", "x"}, "LEG: \"x\" is not a leg id (a whole number)"},
      {{"addressing", "delete", "-"}, "ID: \"-\" is not an addressing id (a whole number)"},
      {{"leg", "list", "--bond", "one"}, "--bond: \"one\" is not a bond id (a whole number)"},
      {{"token", "create", "--scope", "node", "--node", "n1"}, "--node: \"n1\" is not a node id (a whole number)"},
      {{"token", "create", "--scope", "admin"}, "--scope: \"admin\" is not a token scope (node, read or write)"},
      {{"leg", "config", "10", "--format", "3"}, "--format: \"3\" is not a document format (1 or 2)"},
      {{"serve", "--port", "99999"}, "--port: \"99999\" is not a port (0 to 65535)"},
      {{"leg", "list", "--limit", "0"}, "--limit: \"0\" is not a number of legs (at least 1)"},
      {{"leg", "summary", "--space", "x"}, "--space: \"x\" is not a space id (a whole number)"},
      {{"loaddata", folder}, "FILE: \"" + folder + "\" is a folder, not a file"},
      {{"--config", folder + "/none.toml", "config"}, "--config: \"" + folder + "/none.toml\" does not exist"},
      {{"leg", "show"}, "'legctl leg show' needs ID (the leg's id); see 'legctl leg show --help'"},
      {{"token", "create"},
       "'legctl token create' needs --scope (node, read or write); see 'legctl token create --help'"},
      {{"leg", "list", "--bond"}, "--bond needs a value; see 'legctl leg list --help'"},
      {{"leg", "list", "--jsn"}, "unknown option '--jsn' for 'legctl leg list'; did you mean '--json'?"},
      {{"leg", "list", "--frobnicate=3"},
       "unknown option '--frobnicate' for 'legctl leg list'; see 'legctl leg list --help'"},
      {{"leg", "show", "10", "11"}, "unexpected argument '11' for 'legctl leg show'; see 'legctl leg show --help'"},
      {{"leg", "show", "10", "--json=x"}, "--json takes no value"},
      {{"leg", "list", "--bond", "1", "--bond", "2"}, "--bond is given more than once"},
      {{"leg", "config", "10", "--format", "1", "--version", "2"}, "--format and --version cannot be given together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    LegctlOutcome outcome = legctl(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "legctl: error: " + c.message + "\n");
  }
  // The document format's option does not collide with --version, whose older
  // spelling in leg config still takes the format.
  Json v1 = json({"leg", "config", "10", "--format", "1"});
  EXPECT_EQ(json({"leg", "config", "10", "--version", "1"}), v1);
  EXPECT_NE(json({"leg", "config", "10"}), v1);
}

// A backup, a metrics file or a script's list on a full disk is a failure,
// never an empty file reported as written.
TEST_F(ConventionsTest, AnOutputThatCannotBeWrittenIsExitFour) {
  struct Case {
    std::vector<std::string> command;
    std::string err;
  };
  const Case cases[] = {
      {{"dumpdata"}, "legctl: write error: No space left on device\n"},
      {{"metrics"}, "legctl: write error: No space left on device\n"},
      {{"--json", "leg", "list"},
       R"({"error":"write_error","message":"write error: No space left on device","fields":{}})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command));
    std::vector<std::string> args = {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    LegctlOutcome outcome = test_support::run_legctl(dir(), {{args, {}, std::nullopt, "/dev/full"}}).front();
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.err, c.err);
  }

  // A reader that went away ends the writer by SIGPIPE, quietly, even when the
  // caller left SIGPIPE ignored.
  for (const char* trap : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(trap);
    const std::string status = (dir() / "status").string();
    LegctlOutcome outcome =
        test_support::run_legctl(
            dir(), {{{},
                     {"LEGCTL_DATABASE_URL=" + url()},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::string(trap) + "(sleep 0.3; legctl dumpdata; echo $? > '" + status + "') | true"}})
            .front();
    EXPECT_EQ(outcome.err, "");
    std::ifstream written(status);
    std::string code;
    written >> code;
    EXPECT_EQ(code, "141");
  }
}

// A change prints its result once: no log line repeats it unless asked, and
// -q, -v, -vv set the level of one run, named as its origin.
TEST_F(ConventionsTest, QuietByDefaultAndTheLevelOfOneRunFromItsOptions) {
  // A mobile broadband leg: a new interface leg draws a warning (it has no
  // addressing yet), which is not a log line.
  LegctlOutcome created = bare({"leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.out, HasSubstr("Mobile Broadband leg"));
  EXPECT_EQ(created.err, "");
  LegctlOutcome told = bare({"-v", "leg", "create", "mobilebroadbandleg", "bond=1", "provider=1"});
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_THAT(told.err, HasSubstr("Added leg"));

  struct Case {
    std::vector<std::string> options;
    std::string level;
    Json origin;
  };
  const Case cases[] = {
      {{}, "warning", {{"place", "default"}}},
      {{"-q"}, "error", {{"place", "option"}, {"name", "-q"}}},
      {{"-v"}, "info", {{"place", "option"}, {"name", "-v"}}},
      {{"-vv"}, "debug", {{"place", "option"}, {"name", "-vv"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::vector<std::string> args = {"--db", url(), "config", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The options are above the variable.
    std::vector<std::string> env;
    if (!c.options.empty()) env.emplace_back("LEGCTL_LOG_LEVEL=warning");
    LegctlOutcome outcome = test_support::run_legctl(dir(), {{args, env}}).front();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Json document = Json::parse(outcome.out, nullptr, false);
    Json level = Json::object();
    for (const Json& setting : document["settings"]) {
      if (setting.value("name", "") == "LOG_LEVEL") level = setting;
    }
    EXPECT_EQ(level.value("value", Json()), c.level) << outcome.out;
    EXPECT_EQ(level.value("origin", Json()), c.origin) << outcome.out;
  }
}

// A reference to a record that does not exist is the field's validation
// error (exit 1), whichever the field.
TEST_F(ConventionsTest, AMissingReferencedRecordIsTheFieldsError) {
  struct Case {
    std::vector<std::string> args;
    std::string field;
  };
  const Case cases[] = {
      {{"mobilebroadbandleg", "bond=99", "provider=1"}, "bond"},
      {{"interfaceleg", "bond=99", "interface=1"}, "bond"},
      {{"mobilebroadbandleg", "bond=1", "provider=99"}, "provider"},
      {{"interfaceleg", "bond=1", "interface=99"}, "interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.field);
    std::vector<std::string> args = {"leg", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Json error = json_error(args, 1);
    EXPECT_EQ(error.value("error", ""), "validation");
    EXPECT_TRUE(error["fields"].contains(c.field)) << error.dump();
  }
}

}  // namespace

// Tables are measured by display width: a CJK character takes two columns.
// On a terminal they fit its width; piped they keep their full width.
TEST_F(ConventionsTest, TablesAlignByDisplayWidthAndFitTheTerminal) {
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  ASSERT_EQ(legctl({"token", "create", "--scope", "read", "--note", "東京"}, utf8).status, 0);
  ASSERT_EQ(legctl({"token", "create", "--scope", "read", "--note", "abcd"}, utf8).status, 0);
  const std::string long_note =
      "the read token of the dashboard that graphs every leg of every bond in the space, "
      "kept by the operations team";
  ASSERT_EQ(legctl({"token", "create", "--scope", "read", "--note", long_note}, utf8).status, 0);
  LegctlOutcome listed = legctl({"token", "list"}, utf8);
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string header, cjk, ascii;
  std::getline(lines, header);
  std::getline(lines, cjk);
  std::getline(lines, ascii);
  // "東京" is 6 bytes in 4 columns, "abcd" 4 bytes in 4 columns: the created
  // column starts 2 bytes later in the first row.
  std::size_t created = header.find("CREATED");
  ASSERT_NE(created, std::string::npos) << listed.out;
  EXPECT_EQ(cjk.find(ascii.substr(created, 4), created), created + 2) << listed.out;

  const std::vector<std::vector<std::string>> commands = {
      {"leg", "show", "10"}, {"leg", "explain", "10"}, {"config"}, {"token", "list"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> args = {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()};
    args.insert(args.end(), command.begin(), command.end());
    LegctlOutcome piped = test_support::run_legctl(dir(), {{args}}).front();
    LegctlOutcome shown = test_support::run_legctl(dir(), {{args, {}, std::nullopt, std::nullopt, 100}}).front();
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_GT(widest_line(piped.out), 100U) << piped.out;
    EXPECT_LE(widest_line(shown.out), 100U) << shown.out;
  }
}

// On a narrow terminal a table wraps its cells at word boundaries (spaces,
// and after the "_", "," and "/" of identifiers, lists and paths): every
// piece of every word the full table holds is found whole in the fitted one.
TEST_F(ConventionsTest, TablesWrapAtWordBoundariesOnANarrowTerminal) {
  ASSERT_EQ(
      legctl({"token", "create", "--scope", "read", "--note", "the read token of the dashboard of bond 1"}).status, 0);
  auto pieces = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      for (std::size_t start = 0; start < word.size();) {
        std::size_t end = std::min(word.find_first_of(",_/", start), word.size() - 1) + 1;
        out.push_back(word.substr(start, end - start));
        start = end;
      }
    }
    return out;
  };
  const std::vector<std::vector<std::string>> commands = {{"config"}, {"token", "list"}, {"leg", "list"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> args = {"--config", EXAMPLES_DIR "/legctl.toml", "--db", url()};
    args.insert(args.end(), command.begin(), command.end());
    LegctlOutcome piped = test_support::run_legctl(dir(), {{args}}).front();
    LegctlOutcome shown = test_support::run_legctl(dir(), {{args, {}, std::nullopt, std::nullopt, 70}}).front();
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_LE(widest_line(shown.out), 70U) << shown.out;
    for (const std::string& piece : pieces(piped.out)) EXPECT_THAT(shown.out, HasSubstr(piece)) << shown.out;
  }
}

// A time without an offset is refused, saying so, wherever a time is read.
TEST_F(ConventionsTest, ATimeWithoutAnOffsetIsRefusedWithTheReason) {
  LegctlOutcome history = legctl({"leg", "history", "10", "--start", "2026-12-22T16:00:00"});
  EXPECT_EQ(history.status, 2);
  EXPECT_EQ(history.err,
            "legctl: error: --start: \"2026-12-22T16:00:00\" has no UTC offset: add Z for UTC or the "
            "offset of its zone (+01:00)\n");
  LegctlOutcome relative = legctl({"leg", "history", "10", "--start", "-1d", "--end", "2026-12-22 16:00"});
  EXPECT_EQ(relative.status, 2);
  EXPECT_THAT(relative.err, HasSubstr("--end: \"2026-12-22 16:00\" has no UTC offset"));
}

// Every subcommand's help names the options every command takes; leg create
// TYPE --help lists the type's fields; help fits a terminal.
TEST_F(ConventionsTest, HelpShowsTheGlobalOptionsAndATypesFields) {
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"migrate"},
                                                                                       {"leg", "show"},
                                                                                       {"addressing", "create"},
                                                                                       {"token", "revoke"},
                                                                                       {"serve"},
                                                                                       {"status", "report"}}) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> args = command;
    args.emplace_back("--help");
    LegctlOutcome help = legctl(args);
    EXPECT_THAT(help.out, HasSubstr("Global options:\n  --db TEXT"));
    EXPECT_THAT(help.out, testing::ContainsRegex("\n  -v,--verbose +Log more"));
  }

  LegctlOutcome fields = legctl({"leg", "create", "mobilebroadbandleg", "--help"});
  EXPECT_EQ(fields.status, 0);
  EXPECT_THAT(fields.out, HasSubstr("Fields of mobilebroadbandleg:\n  FIELD "));
  EXPECT_THAT(fields.out, testing::ContainsRegex("\n  link_mode +text +at most 20 characters; one of offline, idle, "
                                                 "active +'active'\n"));
  EXPECT_THAT(fields.out, testing::ContainsRegex("\n  tunnel_bypass_percentage +integer >= 0 +min 0; max 100 +100\n"));
  EXPECT_THAT(fields.out, testing::ContainsRegex("\n  provider +id of MobileBroadbandProviderProfile +-\n"));
  EXPECT_THAT(legctl({"leg", "create", "--help"}).out, Not(HasSubstr("Fields of")));

  // A report's fields with their kinds: those of every report, then those of
  // one leg type's reports; never the leg and the reporter, given apart.
  LegctlOutcome report = legctl({"status", "report", "--help"});
  EXPECT_EQ(report.status, 0);
  EXPECT_THAT(report.out, HasSubstr("Fields of every report:\n  FIELD "));
  EXPECT_THAT(report.out, testing::ContainsRegex("\n  state_updated +time +optional +-\n"));
  EXPECT_THAT(report.out, testing::ContainsRegex("\n  in_bond +boolean or none +optional +-\n"));
  EXPECT_THAT(report.out, HasSubstr("\nAlso in a report of type Mobile broadband leg status:\n  FIELD "));
  EXPECT_THAT(report.out, testing::ContainsRegex("\n  signal_quality +integer +min 0; max 100; optional +0\n"));
  EXPECT_THAT(report.out, Not(testing::ContainsRegex("\n  (leg|reporter) ")));
  EXPECT_THAT(report.out, Not(HasSubstr("see legctl leg create --help")));

  Json unknown = json_error({"leg", "create", "interfaceleg", "bnd=1", "interface=1"}, 2);
  EXPECT_EQ(unknown.value("message", ""), "unknown field \"bnd\" of Interface leg; did you mean \"bond\"?");

  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"leg", "create", "--help"}, {"leg", "create", "interfaceleg", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> args = {"--db", url()};
    args.insert(args.end(), command.begin(), command.end());
    LegctlOutcome piped = test_support::run_legctl(dir(), {{args}}).front();
    LegctlOutcome shown = test_support::run_legctl(dir(), {{args, {}, std::nullopt, std::nullopt, 80}}).front();
    EXPECT_GT(widest_line(piped.out), 80U);
    EXPECT_LE(widest_line(shown.out), 80U) << shown.out;
  }
}
