#pragma once
// Input that an operation cannot act on, beyond what a record's validation
// checks: an unknown field or record type, a value of the wrong form, a
// command line option out of place. Its message names the input and says
// what is wrong. legctl reports it as a usage error (exit status 2), legctl
// serve as 400.

#include <stdexcept>

namespace zkcore::app {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zkcore::app
