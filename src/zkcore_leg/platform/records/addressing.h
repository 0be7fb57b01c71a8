#pragma once
// The addressings of an interface leg: how the leg's interface gets its
// address. A base addressing record refers to the leg and is extended
// (sharing its id) by the record of its kind: DHCP, PPPoE (with the
// credentials), AutoIPv6, or a static address with prefix length and an
// optional gateway. A leg may have several; the leg module chooses among them
// by kind through the child accessors `dhcpaddressing`, `pppoeaddressing`,
// `autoipv6addressing` and `staticaddressing` in queries.
//
// The leg is named by its registry name, "zkcore.InterfaceLeg", and held as
// its id: the leg module that defines it builds on this layer, not the other
// way round. Deleting the leg deletes its addressings whole. Addressings come
// in id order.
//
// A PPPoE password is a secret: stored and carried in fixtures like any
// field, but never logged, and no text form shows it. Not thread-safe, like
// every record instance.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/subtype_record.h"
#include "zkcore_leg/platform/records/config_save.h"
#include "zkcore_leg/platform/records/user.h"

namespace zkcore::platform {

class Addressing : public RecordOf<Addressing> {
 public:
  static const RecordType& record_type();

  // The addressings of the leg with id `leg_id`, as base records, in id
  // order. Nothing is read until the query is, and every read sees the store
  // as it is then.
  static Query<Addressing> of_leg(Session& session, std::int64_t leg_id);

  // The kind of the addressing: "dhcp", "pppoe", "autoipv6" or "static" on
  // the concrete records, "addressing" on the base record (which does not
  // read its subtype: ask subclass() for that). Not named `type`: every
  // record's type() is its RecordType.
  virtual std::string addressing_type() const { return "addressing"; }

  // The addressing as its most specific record, read in one query at the
  // first call and kept, never refreshed; the record returned is its own
  // subclass(). Throws Addressing::DoesNotExist when the addressing is not
  // (or no longer) stored.
  const Addressing& subclass() const;
  // Marks this instance as its own most specific record (it was loaded with
  // select_subclasses), so subclass() reads nothing.
  void know_most_specific() { subtype_record_.know(); }

  // Deletes the addressing (every table of its chain; see delete_record),
  // on behalf of `args.user`, who is then held in `deleted_by`. Throws
  // ValueError for an addressing that was never stored.
  void remove(DeleteArgs args = {});

  // The id of the interface leg (field "leg").
  std::int64_t leg_id = 0;
  // Who deleted this addressing through remove(); nullptr until then, or
  // when no acting user was given.
  std::shared_ptr<User> deleted_by;

 private:
  SubtypeRecord<Addressing> subtype_record_;
};

class DHCPAddressing : public RecordOf<DHCPAddressing, Addressing> {
 public:
  static const RecordType& record_type();
  std::string addressing_type() const override { return "dhcp"; }
};

class PPPoEAddressing : public RecordOf<PPPoEAddressing, Addressing> {
 public:
  static const RecordType& record_type();
  std::string addressing_type() const override { return "pppoe"; }

  std::string username;
  std::string password;
};

class AutoIPv6Addressing : public RecordOf<AutoIPv6Addressing, Addressing> {
 public:
  static const RecordType& record_type();
  std::string addressing_type() const override { return "autoipv6"; }
};

class StaticAddressing : public RecordOf<StaticAddressing, Addressing> {
 public:
  static const RecordType& record_type();
  std::string addressing_type() const override { return "static"; }

  // The address with its prefix length ("192.0.2.10/24"), stored in
  // canonical form; ip.h reads its parts (address, netmask, family).
  std::string ip;
  // The gateway address, without prefix length; no value when there is none.
  std::optional<std::string> gateway;
};

}  // namespace zkcore::platform
