#pragma once
// Where the host reads the time from: the system's clock, or a clock that
// tests set by hand.

#include <atomic>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const = 0;
};

class SystemClock : public Clock {
 public:
  Timestamp now() const override;
};

// Stands still until told otherwise. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Timestamp start) : now_(start.time_since_epoch().count()) {}
  Timestamp now() const override { return Timestamp{std::chrono::microseconds{now_.load()}}; }
  void set(Timestamp t) { now_ = t.time_since_epoch().count(); }
  void advance(std::chrono::microseconds by) { now_ += by.count(); }

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace zkcore::platform
