#pragma once
// Mobile broadband providers and the connection profiles (access point and
// its credentials) that a space's mobile broadband legs may use.
//
// A profile's APN password is a secret: it is stored and carried in fixtures
// like any field, but never logged, and the profile's text form leaves it
// out. Not thread-safe, like every record instance.

#include <memory>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class MobileBroadbandProviderProfile : public RecordOf<MobileBroadbandProviderProfile> {
 public:
  static const RecordType& record_type();
  // "name (APN apn)"; never the password.
  std::string str() const override;

  std::string name;
  std::string apn;
  std::string apn_username;
  std::string apn_password;
};

class MobileBroadbandProvider : public RecordOf<MobileBroadbandProvider> {
 public:
  static const RecordType& record_type();
  std::string str() const override { return name; }

  // The provider with the lowest id whose network ids hold `code` exactly (a
  // mobile network code, "MCC" + "MNC"), or nullptr when none does. One query.
  static std::unique_ptr<MobileBroadbandProvider> first_with_network_id(Session& session, std::string_view code);

  std::string name;
  TextArray network_ids;
};

}  // namespace zkcore::platform
