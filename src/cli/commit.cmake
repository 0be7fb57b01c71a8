# Writes OUTPUT, the source file that defines zkcore::cli::kCommit: the commit of
# SOURCE_DIR as `git describe --always --dirty` says it ("abc1234",
# "abc1234-dirty"), or "unknown" outside a git checkout (a build from a
# release tarball) or without git. The file is rewritten only when the text
# changes, so that an unchanged commit rebuilds nothing.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DGIT_EXECUTABLE=git] -P commit.cmake
set(commit unknown)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty
                  OUTPUT_VARIABLE described RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND described)
    set(commit "${described}")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[// Generated at build time by src/cli/commit.cmake.
#include "cli/version.h"

namespace zkcore::cli {

const char* const kCommit = "@commit@";

}  // namespace zkcore::cli
]] @ONLY)
