/*
 * Describes the addressing records to the record layer and implements the base record's query,
 * deletion and subtype lookup. Each record_type() ties members to named fields, and the four kinds
 * name Addressing as parent, so they share its leg reference and id. Code that starts from a leg
 * gets base records through of_leg, then calls subclass() on one to reach its kind.
 */
#include "zkcore_leg/platform/records/addressing.h"

#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"

namespace zkcore::platform {

const RecordType& Addressing::record_type() {
  // Built once, at the first call, and kept until the program ends, so the reference returned here
  // and the parent pointers the kinds take from it stay valid.
  static const RecordType type = define_record_type<Addressing>({
      .app_label = "zkcore",
      .name = "Addressing",
      .verbose_name = "addressing",
      .fields = {field<&Addressing::leg_id>(
          "leg", FieldKind::reference,
          {.to = "zkcore.InterfaceLeg", .on_delete = OnDelete::cascade, .related_name = "addressing"})},
      .ordering = {"id"},
  });
  return type;
}

const RecordType& DHCPAddressing::record_type() {
  // Asking for the parent here builds the base type first, whichever kind is used first. This kind
  // adds no field of its own.
  static const RecordType type = define_record_type<DHCPAddressing>({
      .app_label = "zkcore",
      .name = "DHCPAddressing",
      .verbose_name = "DHCP addressing",
      .parent = &Addressing::record_type(),
      .fields = {},
  });
  return type;
}

const RecordType& PPPoEAddressing::record_type() {
  // Only the password is marked blank, so validation lets an empty one pass. Both limits count
  // characters, not bytes.
  static const RecordType type = define_record_type<PPPoEAddressing>({
      .app_label = "zkcore",
      .name = "PPPoEAddressing",
      .verbose_name = "PPPoE addressing",
      .parent = &Addressing::record_type(),
      .fields =
          {
              field<&PPPoEAddressing::username>("username", FieldKind::text, {.max_length = 100}),
              field<&PPPoEAddressing::password>("password", FieldKind::text, {.blank = true, .max_length = 100}),
          },
  });
  return type;
}

const RecordType& AutoIPv6Addressing::record_type() {
  static const RecordType type = define_record_type<AutoIPv6Addressing>({
      .app_label = "zkcore",
      .name = "AutoIPv6Addressing",
      .verbose_name = "AutoIPv6 addressing",
      .parent = &Addressing::record_type(),
      .fields = {},
  });
  return type;
}

const RecordType& StaticAddressing::record_type() {
  static const RecordType type = define_record_type<StaticAddressing>({
      .app_label = "zkcore",
      .name = "StaticAddressing",
      .verbose_name = "static addressing",
      .parent = &Addressing::record_type(),
      .fields =
          {
              field<&StaticAddressing::ip>("ip", FieldKind::ip_interface, {.verbose_name = "IP address"}),
              field<&StaticAddressing::gateway>("gateway", FieldKind::ip_address, {.null = true, .blank = true}),
          },
  });
  return type;
}

Query<Addressing> Addressing::of_leg(Session& session, std::int64_t leg_id) {
  return objects(session).filter("leg", leg_id);
}

void Addressing::remove(DeleteArgs args) {
  // Deletion comes first: if it throws, deleted_by keeps its former value and names no user for a
  // deletion that failed.
  delete_record(*this);
  deleted_by = std::move(args.user);
}

const Addressing& Addressing::subclass() const { return subtype_record_.of(*this); }

}  // namespace zkcore::platform
