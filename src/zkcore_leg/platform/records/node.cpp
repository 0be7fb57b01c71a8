/*
 * Defines the node record and its two extensions, and works out a node's kind and text form. The
 * kind of an instance loaded as a plain node comes from its most specific record, which the
 * instance keeps.
 */
#include "zkcore_leg/platform/records/node.h"

#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {

const RecordType& Node::record_type() {
  static const RecordType type = define_record_type<Node>({
      .app_label = "zknode",
      .name = "Node",
      .verbose_name = "node",
      .fields = {field<&Node::name>("name", FieldKind::text, {.max_length = 100})},
  });
  return type;
}

const RecordType& Aggregator::record_type() {
  // Naming the parent calls Node::record_type(), so the base type is built before this one
  // whichever is asked for first.
  static const RecordType type = define_record_type<Aggregator>({
      .app_label = "zknode",
      .name = "Aggregator",
      .verbose_name = "aggregator",
      .parent = &Node::record_type(),
      .fields = {},
  });
  return type;
}

const RecordType& Bonder::record_type() {
  static const RecordType type = define_record_type<Bonder>({
      .app_label = "zknode",
      .name = "Bonder",
      .verbose_name = "bonder",
      .parent = &Node::record_type(),
      .fields = {},
  });
  return type;
}

std::string Node::get_type_str() const {
  const Node& specific = subclass();
  // A plain node is its own subclass(), so calling get_type_str() on it would recurse without end;
  // comparing the types' addresses stops that.
  return &specific.type() == &record_type() ? "node" : specific.get_type_str();
}

std::string Node::str() const {
  return type().verbose_name + " " + (id ? std::to_string(*id) : std::string("None")) + " (" + name + ")";
}

const Node& Node::subclass() const { return subtype_record_.of(*this); }

}  // namespace zkcore::platform
