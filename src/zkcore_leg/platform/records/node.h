#pragma once
// Nodes: the machines of a bonded network. A node is a bonder (at the
// customer's site, holding the legs) or an aggregator (in the network, where
// the legs' tunnels end); both extend the node record and share its id.
//
// A node loaded as its base type knows its kind only through `subclass()`,
// which reads the most specific record once and keeps it for the life of the
// instance. Not thread-safe, like every record instance.

#include <memory>
#include <string>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/subtype_record.h"

namespace zkcore::platform {

class Node : public RecordOf<Node> {
 public:
  static const RecordType& record_type();

  // The node as its most specific record (an Aggregator, a Bonder, or a
  // plain Node), read in one query at the first call and kept, never
  // refreshed; the record returned is its own subclass(). Throws
  // Node::DoesNotExist when the node is not (or no longer) stored.
  const Node& subclass() const;

  // "aggregator", "bonder" or "node": the kind of the node. Reads subclass()
  // when this instance is a plain Node.
  virtual std::string get_type_str() const;

  // "aggregator 2 (name)": the verbose name of this instance's type, the id
  // and the name. Reads nothing from the store.
  std::string str() const override;

  // Marks this instance as its own most specific record (it was loaded with
  // select_subclasses), so subclass() reads nothing.
  void know_most_specific() { subtype_record_.know(); }

  std::string name;

 private:
  SubtypeRecord<Node> subtype_record_;
};

class Aggregator : public RecordOf<Aggregator, Node> {
 public:
  static const RecordType& record_type();
  std::string get_type_str() const override { return "aggregator"; }
};

class Bonder : public RecordOf<Bonder, Node> {
 public:
  static const RecordType& record_type();
  std::string get_type_str() const override { return "bonder"; }
};

}  // namespace zkcore::platform
