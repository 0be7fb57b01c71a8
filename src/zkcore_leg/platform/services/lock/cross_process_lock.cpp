/*
 * Gives the three statement-running calls bodies that throw std::logic_error, so a lock whose
 * runs_statements stays false need not override them, while one that returns true has to.
 */
#include "zkcore_leg/platform/services/lock/cross_process_lock.h"

#include <stdexcept>

namespace zkcore::platform {
namespace {

// [[noreturn]] lets the callers below end without returning a value.
[[noreturn]] void no_statements() { throw std::logic_error("this cross-process lock runs no statements"); }

}  // namespace

std::optional<std::vector<PipelineOutcome>> CrossProcessLock::acquire_then(const std::string&, Clock::time_point,
                                                                           std::span<const PipelinedStatement>) {
  no_statements();
}

PipelineOutcome CrossProcessLock::release_after(const std::string&, const PipelinedStatement&) { no_statements(); }

std::optional<PipelineOutcome> CrossProcessLock::run_locked(const std::string&, Clock::time_point,
                                                            const PipelinedStatement&) {
  no_statements();
}

}  // namespace zkcore::platform
