// The example interface legs, loaded with legctl over the example
// surroundings: they load (so they pass validation), and what legctl dumps
// holds exactly the records of the two files and loads into another store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_store.h"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

const std::string kSurroundings = EXAMPLES_DIR "/surroundings.json";
const std::string kInterfaceLegs = EXAMPLES_DIR "/interface_legs.json";
const std::string kConfig = EXAMPLES_DIR "/legctl.toml";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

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
    args.insert(args.begin(), {LEGCTL_BINARY, "--config", kConfig, "--db", url});
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      if (!text.starts_with("LEGCTL_")) environment.emplace_back(text);
    }
    auto c_strings = [](std::vector<std::string>& texts) {
      std::vector<char*> out;
      for (auto& text : texts) out.push_back(text.data());
      out.push_back(nullptr);
      return out;
    };
    std::vector<char*> argv = c_strings(args);
    std::vector<char*> envp = c_strings(environment);
    const std::string out_path = (dir_.path() / "stdout").string();
    const std::string err_path = (dir_.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, LEGCTL_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << LEGCTL_BINARY << ": " << std::strerror(spawned);
      return run;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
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
