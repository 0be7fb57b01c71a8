// The example interface legs, loaded with legctl over the example
// surroundings: they load (so they pass validation), and what legctl dumps
// holds exactly the records of the two files and loads into another store.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "legctl_runner.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using Json = nlohmann::ordered_json;

const std::string kSurroundings = EXAMPLES_DIR "/surroundings.json";
const std::string kInterfaceLegs = EXAMPLES_DIR "/interface_legs.json";
const std::string kConfig = EXAMPLES_DIR "/legctl.toml";

using Outcome = test_support::LegctlOutcome;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The records of fixture documents, keyed by model and id.
std::map<std::pair<std::string, std::int64_t>, Json> by_record(const std::vector<Json>& documents) {
  std::map<std::pair<std::string, std::int64_t>, Json> out;
  for (const Json& document : documents) {
    for (const Json& entry : document) out[{entry["model"], entry["pk"]}] = entry;
  }
  return out;
}

class InterfaceLegsExampleTest : public test_support::StoreTest {
 protected:
  // Runs legctl with the example configuration on the store `url`.
  Outcome legctl(const std::string& url, std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", kConfig, "--db", url});
    return test_support::run_legctl(dir_.path(), {{std::move(args)}}).front();
  }

  test_support::TempDir dir_;
};

TEST_F(InterfaceLegsExampleTest, LoadsOverTheSurroundingsAndRoundTrips) {
  ASSERT_EQ(legctl(url(), {"migrate"}).status, 0);
  Outcome loaded = legctl(url(), {"loaddata", kSurroundings, kInterfaceLegs});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.err.find("example-ppp-password"), std::string::npos);

  Outcome dumped = legctl(url(), {"dumpdata"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const Json dump = Json::parse(dumped.out);
  EXPECT_EQ(dumped.out, dump.dump(2) + "\n") << "the document is written indented by 2, then a newline";
  EXPECT_EQ(by_record({dump}),
            by_record({Json::parse(read_file(kSurroundings)), Json::parse(read_file(kInterfaceLegs))}));

  const std::string dump_file = (dir_.path() / "dumped.json").string();
  std::ofstream(dump_file) << dumped.out;
  test_support::TestStore other;
  ASSERT_EQ(legctl(other.url(), {"migrate"}).status, 0);
  Outcome reloaded = legctl(other.url(), {"loaddata", dump_file});
  ASSERT_EQ(reloaded.status, 0) << reloaded.err;
  Outcome dumped_again = legctl(other.url(), {"dumpdata"});
  ASSERT_EQ(dumped_again.status, 0) << dumped_again.err;
  EXPECT_EQ(Json::parse(dumped_again.out), dump);
}

}  // namespace
