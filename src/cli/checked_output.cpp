/*
 * Buffers what std::cout is given and passes it to write(2) when the buffer fills, on a flush, in
 * finish() and on destruction. After one failure drain() writes nothing more. Only finish()
 * throws, so call it before destruction.
 */
#include "cli/checked_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace zkcore::cli {

WriteError::WriteError(int error_number)
    : std::runtime_error(std::string("write error: ") + std::strerror(error_number)) {}

CheckedStdout::CheckedStdout() : previous_(std::cout.rdbuf(this)) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

CheckedStdout::~CheckedStdout() {
  drain();
  std::cout.rdbuf(previous_);
}

void CheckedStdout::finish() {
  if (!drain() || error_ != 0) throw WriteError(error_);
}

CheckedStdout::int_type CheckedStdout::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int CheckedStdout::sync() { return drain() ? 0 : -1; }

bool CheckedStdout::drain() {
  const char* next = pbase();
  while (error_ == 0 && next < pptr()) {
    ssize_t written = ::write(STDOUT_FILENO, next, pptr() - next);
    if (written >= 0) {
      // write may take fewer bytes than offered; the loop offers the rest.
      next += written;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  // Emptied after a failure too, dropping the unwritten bytes.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

}  // namespace zkcore::cli
