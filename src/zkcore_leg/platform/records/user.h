#pragma once
// A user of the server: the acting user on whose behalf records are changed,
// sent with every signal about a change.

#include <string>

#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

class User : public RecordOf<User> {
 public:
  static const RecordType& record_type();
  std::string str() const override { return username; }

  std::string username;
};

}  // namespace zkcore::platform
