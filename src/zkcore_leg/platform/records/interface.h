#pragma once
// The network interfaces of a node, as the node reports them: an interface
// record, extended (sharing its id) by the record of its kind: an ethernet
// port, a VLAN on an ethernet port, a bridge, or a VXLAN tunnel. Ethernet
// ports and VLANs can be members of a bridge.
//
// Deleting a node deletes its interfaces; deleting a bridge leaves its
// members unbridged. An interface loaded as its base type knows its kind only
// through `subclass()`, read once and kept for the life of the instance. Not
// thread-safe, like every record instance.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/orm/subtype_record.h"
#include "zkcore_leg/platform/records/node.h"

namespace zkcore::platform {

class VXLANInterface;

class Interface : public RecordOf<Interface> {
 public:
  static const RecordType& record_type();

  // The interface as its most specific record, read in one query at the
  // first call and kept, never refreshed; the record returned is its own
  // subclass(). Throws Interface::DoesNotExist when the interface is not (or
  // no longer) stored.
  const Interface& subclass() const;
  // Marks this instance as its own most specific record (it was loaded with
  // select_subclasses), so subclass() reads nothing.
  void know_most_specific() { subtype_record_.know(); }

  // The id of the bridge this interface is a member of; no value when it is
  // in none, or is of a kind that cannot be a bridge member (a bridge, a
  // VXLAN). An instance loaded as the base type answers for its most specific
  // record (see subclass()).
  virtual std::optional<std::int64_t> bridge_id() const;

  // The interface's VXLAN record, read anew at each call. Throws
  // VXLANInterface::DoesNotExist when the interface is not a VXLAN.
  std::unique_ptr<VXLANInterface> vxlaninterface() const;

  // "eth0 on node 4".
  std::string str() const override;

  Ref<Node> node;
  std::string ifname;
  std::string mac;
  std::int64_t mtu = 0;
  std::string mode;

 private:
  SubtypeRecord<Interface> subtype_record_;
};

class BridgeInterface : public RecordOf<BridgeInterface, Interface> {
 public:
  static const RecordType& record_type();
};

class EthernetInterface : public RecordOf<EthernetInterface, Interface> {
 public:
  static const RecordType& record_type();
  std::optional<std::int64_t> bridge_id() const override { return bridge.id(); }

  Ref<BridgeInterface> bridge;
};

class VLANInterface : public RecordOf<VLANInterface, Interface> {
 public:
  static const RecordType& record_type();
  std::optional<std::int64_t> bridge_id() const override { return bridge.id(); }

  Ref<EthernetInterface> ethernet_interface;
  std::int64_t vlan_id = 0;
  Ref<BridgeInterface> bridge;
};

class VXLANInterface : public RecordOf<VXLANInterface, Interface> {
 public:
  static const RecordType& record_type();

  std::int64_t vni = 0;
};

}  // namespace zkcore::platform
