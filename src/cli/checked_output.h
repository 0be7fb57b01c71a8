#pragma once
// legctl's standard output, checked: every write and the final flush go
// through write(2), and the first one that fails is kept, so that a full disk
// or a closed file is reported (WriteError, exit 4) instead of a truncated
// backup or metrics file that reports success. A closed pipe still ends the
// process by SIGPIPE, quietly, as for any command-line filter.

#include <array>
#include <stdexcept>
#include <streambuf>

namespace zkcore::cli {

// The output could not be written: "write error: No space left on device".
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(int error_number);
};

// Installs itself as std::cout's buffer for its lifetime (one at a time).
class CheckedStdout : public std::streambuf {
 public:
  CheckedStdout();
  ~CheckedStdout() override;
  CheckedStdout(const CheckedStdout&) = delete;
  CheckedStdout& operator=(const CheckedStdout&) = delete;
  CheckedStdout(CheckedStdout&&) = delete;
  CheckedStdout& operator=(CheckedStdout&&) = delete;

  // Writes what is buffered; throws WriteError when that or any earlier
  // write failed.
  void finish();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffer out; false (and the error kept) when it cannot.
  bool drain();

  std::array<char, 65536> buffer_{};
  std::streambuf* previous_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace zkcore::cli
