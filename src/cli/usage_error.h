#pragma once
// A command line that legctl cannot act on, beyond what the argument parser
// checks itself: reported as a usage error (exit status 2).

#include <stdexcept>

namespace legctl {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace legctl
