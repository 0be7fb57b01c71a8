#pragma once
// Spaces and bonds. A space is the tenant that owns bonds and chooses which
// mobile broadband provider profiles its legs may use; a bond joins one
// bonder to the aggregators its legs' tunnels end on, and is what a leg
// belongs to.
//
// Deleting a space that still holds bonds is refused (ProtectedError);
// deleting a node leaves the bonds that named it without it. Not
// thread-safe, like every record instance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zkcore_leg/platform/orm/field.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/node.h"
#include "zkcore_leg/platform/records/provider.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Space : public RecordOf<Space> {
 public:
  static const RecordType& record_type();
  std::string str() const override { return name; }

  // The provider profiles valid for this space. The space's profile ids are
  // read when this is called; the profiles themselves when the query is read.
  // An unsaved space has none.
  Query<MobileBroadbandProviderProfile> valid_provider_profiles(Session& session) const;
  // Whether the profile with id `profile_id` is valid for this space. One
  // query.
  bool allows_provider_profile(Session& session, std::int64_t profile_id) const;
  // The same for the space with id `space_id`, without reading the space.
  static bool allows_provider_profile(Session& session, std::int64_t space_id, std::int64_t profile_id);

  std::string name;
};

// That a provider profile is valid for a space: one record per pair.
class SpaceProviderProfile : public RecordOf<SpaceProviderProfile> {
 public:
  static const RecordType& record_type();

  Ref<Space> space;
  Ref<MobileBroadbandProviderProfile> profile;
};

class Bond : public RecordOf<Bond> {
 public:
  // How the bond's tunnels are protected, in the order offered to people.
  struct SECURITY_CHOICES {
    static constexpr std::string_view none = "none", encryption = "encryption", authentication = "authentication";
    static constexpr Choice choices[] = {
        {none, "None"}, {encryption, "Encryption"}, {authentication, "Authentication"}};
  };

  static const RecordType& record_type();
  // "Bond 3 (name)".
  std::string str() const override;

  // Records that one of the bond's legs changed: adds one to the bond's
  // count of leg updates, in one statement, so concurrent calls all count.
  // The count lives in a record of its own (BondLegUpdates), never in the
  // bond's row: concurrent saves of the bond's legs hold key-share locks on
  // that row through their references, and writing it beside them deadlocks
  // (and PostgreSQL 15 can fail it outright when the references were written
  // in savepoints). Throws Bond::DoesNotExist when the bond is not stored.
  void handle_leg_updated();
  // The same for the bond with id `bond_id`, without loading the bond: for a
  // caller that holds only a reference to it (a leg's).
  static void handle_leg_updated(Session& session, std::int64_t bond_id);
  // How many times handle_leg_updated() was called for this bond; one query.
  std::int64_t leg_updates() const;
  // Whether `capabilities` holds `capability` (see services/capabilities.h).
  bool has_capability(std::string_view capability) const;

  std::string name;
  Ref<Space> space;
  Ref<Node> bonder;
  Ref<Node> current_aggregator;
  std::string tunnel_security;
  std::optional<Timestamp> tunnel_service_started_agg;
  std::optional<Timestamp> tunnel_service_started_bonder;
  TextArray capabilities;
};

// The count of a bond's leg updates (see Bond::handle_leg_updated); deleted
// with the bond.
class BondLegUpdates : public RecordOf<BondLegUpdates> {
 public:
  static const RecordType& record_type();

  Ref<Bond> bond;
  std::int64_t calls = 0;
};

}  // namespace zkcore::platform
