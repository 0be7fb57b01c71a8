#pragma once
// A write of legctl whose commit has an unknown outcome: the connection to
// the store was lost after COMMIT was sent and before its answer came
// (zkcore::platform::CommitInDoubt). It carries what tells whether the write was
// made, so that nobody runs it again blindly and makes it twice. Reported as
// the kind "in_doubt", exit status 5 (see output.h).

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {

class InDoubtWrite : public std::runtime_error {
 public:
  // `check` tells a person how to find out ("`legctl leg show 12` finds it if
  // it was"); `details` go into the JSON error as members of their own
  // ({"leg": {"id": 12}}).
  InDoubtWrite(const zkcore::platform::CommitInDoubt& cause, const std::string& check, nlohmann::ordered_json details)
      : std::runtime_error(std::string(cause.what()) + ". " + check), details_(std::move(details)) {}

  const nlohmann::ordered_json& details() const { return details_; }

 private:
  nlohmann::ordered_json details_;
};

}  // namespace zkcore::app
