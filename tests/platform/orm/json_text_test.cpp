// Reading JSON texts from outside: the value is the library's own, nesting is
// bounded without recursion (far past the limit too), and an error gives the
// place the library gives but never the text it read.

#include "zkcore_leg/platform/orm/json_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zkcore::platform::JsonTextError;
using zkcore::platform::kMaxJsonDepth;
using zkcore::platform::parse_json;

// Compares parse_json with nlohmann's own parser: a good text must give the same value, and a
// malformed one a JsonTextError at the same line and column. Helpers build deeply nested texts,
// catch the error and read the library's position out of its message. The tests then cover the
// depth limit, the path in a too deep error, and messages that must not repeat their input.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"k": {"k": ... 1 ...}}, `depth` objects deep.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"k\": ";
  return out + "1" + std::string(depth, '}');
}

JsonTextError error_of(const std::string& text, std::size_t max_depth = kMaxJsonDepth) {
  try {
    parse_json(text, max_depth);
  } catch (const JsonTextError& e) {
    return e;
  }
  ADD_FAILURE() << "accepted: " << text.substr(0, 80);
  return JsonTextError(0, 0, "none");
}

TEST(ParseJson, GivesTheLibrarysValue) {
  // 2^64 - 1 fits only an unsigned 64-bit integer, and the key b comes twice, so the treatment of
  // duplicates must match the library's too.
  const std::string text = R"( {"b": [1, -2, 18446744073709551615, 2.5e3, true, null, "\u00e9\ud83d\ude00"],
                                "a": {"": {}}, "b": "last", "c": []} )";
  Json parsed = parse_json(text);
  EXPECT_EQ(parsed, Json::parse(text));
  // Equality takes 1 and 1.0 for the same number, but dump writes them differently.
  EXPECT_EQ(parsed.dump(), Json::parse(text).dump()) << "key order and number kinds";
  EXPECT_EQ(parse_json("7"), 7);
  EXPECT_EQ(parse_json("\"x\""), "x");
}

TEST(ParseJson, NestsUpToTheLimitAndRefusesDeeperWithoutRecursion) {
  EXPECT_EQ(parse_json(nested_arrays(kMaxJsonDepth)).dump(), nested_arrays(kMaxJsonDepth));
  EXPECT_EQ(parse_json(nested_objects(kMaxJsonDepth)), Json::parse(nested_objects(kMaxJsonDepth)));
  // The first depth tests the boundary; the huge ones would exhaust the stack of a parser that
  // recursed once per level.
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    for (const std::string& text : {nested_arrays(depth), nested_objects(depth)}) {
      JsonTextError error = error_of(text);
      EXPECT_TRUE(error.too_deep());
      EXPECT_EQ(error.max_depth(), kMaxJsonDepth);
      EXPECT_EQ(error.line(), 1u);
      // The bracket that opens the level past the limit.
      std::size_t column = text[0] == '[' ? kMaxJsonDepth + 1 : kMaxJsonDepth * 6 + 1;
      // An object level opens with six characters, so the 257th brace stands at 256 * 6 + 1 =
      // 1537, while the 257th square bracket stands at column 257.
      EXPECT_EQ(error.column(), column);
      EXPECT_EQ(error.what(),
                "parse error at line 1, column " + std::to_string(column) + ": nested deeper than 256 levels");
    }
  }
  // Even a text that is malformed after the limit is refused for its depth.
  EXPECT_TRUE(error_of(std::string(100'000, '[')).too_deep());
}

TEST(ParseJson, ATooDeepErrorGivesThePathToTheValueThatGoesTooDeep) {
  // With a limit of 3, the brace and the next two brackets use up the levels. The bracket at
  // column 12 opens the fourth, as item 1 of item 0 of a.
  JsonTextError error = error_of(R"({"a": [[0, ["x", {"y": []}]], 1]})", 3);
  EXPECT_EQ(error.line(), 1u);
  EXPECT_EQ(error.column(), 12u);
  EXPECT_THAT(error.path(), ElementsAre("a", "0", "1"));
  // Strings with brackets and escaped quotes do not count as nesting.
  JsonTextError in_strings = error_of("[\"[[[\\\"[[\", {\"]]\": \n[[]]}]", 3);
  // Columns start again after the line break: the bracket in column 1 opens level 3, the one in
  // column 2 level 4.
  EXPECT_EQ(in_strings.line(), 2u);
  EXPECT_EQ(in_strings.column(), 2u);
  EXPECT_THAT(in_strings.path(), ElementsAre("1", "]]", "0"));
}

// The line and column nlohmann reports for `text`, from its own message.
std::pair<std::size_t, std::size_t> library_position(const std::string& text) {
  try {
    [[maybe_unused]] Json parsed = Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::smatch match;
    std::string what = e.what();
    if (std::regex_search(what, match, std::regex("at line (\\d+), column (\\d+)"))) {
      return {std::stoul(match[1]), std::stoul(match[2])};
    }
  } catch (const Json::exception&) {
  }
  // Reached when the text parsed or the library threw something other than a parse error, which
  // carries no position.
  return {0, 0};
}

TEST(ParseJson, ErrorsGiveThePlaceAndReasonButNeverTheText) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // The library's full message quotes the input it last read. The reasons expected here lack that
  // quotation but keep what follows it, such as the expected token. An empty reason marks the
  // number overflow case.
  const Case cases[] = {
      {"{\"password\": \"HUNTER2SECRET", "syntax error while parsing value - invalid string: missing closing quote"},
      {"[\n  \"ok\",\n  HUNTER2SECRET]", "syntax error while parsing value - invalid literal"},
      {"{\"pin\": \"HUNTER2\nSECRET\"}",
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to "
       "\\u000A or \\n"},
      {"[\"HUNTER2SECRET\" \"x\"]", "syntax error while parsing array - unexpected string literal; expected ']'"},
      {"{\"a\": 1} HUNTER2SECRET", "syntax error while parsing value - invalid literal; expected end of input"},
      {"\"HUNTER2SECRET\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
      {"[1, 2, 3e4000]", ""},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonTextError error = error_of(c.text);
    EXPECT_FALSE(error.too_deep());
    // The library reports an overflow without a line or column, so the place is written out here:
    // column 13 is the last digit of 3e4000.
    if (c.reason.empty()) {
      EXPECT_EQ(error.reason(), "number overflow");
      EXPECT_EQ(error.line(), 1u);
      EXPECT_EQ(error.column(), 13u);
    } else {
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(std::pair(error.line(), error.column()), library_position(c.text));
    }
    EXPECT_EQ(error.what(), "parse error at line " + std::to_string(error.line()) + ", column " +
                                std::to_string(error.column()) + ": " + error.reason());
    EXPECT_THAT(error.what(), Not(HasSubstr("HUNTER2")));
    EXPECT_THAT(error.what(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(error.what(), Not(HasSubstr("4000")));
  }
}

}  // namespace
