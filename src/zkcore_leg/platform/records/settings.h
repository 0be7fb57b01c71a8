#pragma once
// The server's global settings: one record, read by everything that needs a
// server-wide default (a new leg's speeds). Not thread-safe, like every
// record instance.

#include <memory>
#include <string>

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

class Settings : public RecordOf<Settings> {
 public:
  static const RecordType& record_type();
  std::string str() const override { return "global settings"; }

  // The settings record: the stored one with the lowest id, or, when none is
  // stored, a new one with every default, stored now. Never null. Two
  // processes that both find none may each store one; both then read the
  // lower one.
  static std::unique_ptr<Settings> get(Session& session);

  // A new leg's speeds when it sets none, in kbit/s.
  double default_leg_down_speed = 0;
  double default_leg_up_speed = 0;
};

}  // namespace zkcore::platform
