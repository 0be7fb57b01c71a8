/*
 * Creates, loads and completes records, and hands saving to save_record. A new record is made by
 * its type, attached to a session and then given its defaults. A partly read one carries the names
 * of the fields it read, and load_deferred fills in the others from a second, whole read.
 */
#include "zkcore_leg/platform/orm/record.h"

#include <algorithm>
#include <stdexcept>

#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/session.h"

namespace zkcore::platform {

Session& Record::session() const {
  if (!session_) throw std::logic_error(type().label() + " record belongs to no session");
  return *session_;
}

std::string Record::str() const {
  return type().name + " object (" + (id ? std::to_string(*id) : std::string("None")) + ")";
}

void Record::save(SaveOptions options) { save_record(*this, options); }

bool Record::holds(const Field& field) const {
  return !read_fields_ || std::find(read_fields_->begin(), read_fields_->end(), field.name) != read_fields_->end();
}

void Record::load_deferred() {
  if (!read_fields_) return;
  // The id must be set here. If the row is gone this throws before any field changes, and the
  // record stays marked as partly read.
  std::unique_ptr<Record> whole = QuerySet(session(), type()).get(*id);
  // A partly read record starts as a new one of its type with the read
  // fields set, so a new one holds what the read left in the others.
  const std::unique_ptr<Record> as_read = type().make();
  for (const Field* field : type().all_fields()) {
    // With a default of 0 and 5 stored, an unread field still at 0 becomes 5, while one the caller
    // set to 9 keeps 9.
    if (holds(*field) || field->get(*this) != field->get(*as_read)) continue;
    field->set(*this, field->get(*whole));
  }
  read_fields_.reset();
}

void throw_wrong_record_class(const Record& record, const RecordType& expected) {
  throw std::logic_error(record.type().label() + " record " + (record.id ? std::to_string(*record.id) : "None") +
                         " is not of the record class of " + expected.label());
}

std::unique_ptr<Record> load_record(Session& session, const RecordType& type, std::int64_t id) {
  return QuerySet(session, type).get(id);
}

std::unique_ptr<Record> create_record(Session& session, const RecordType& type,
                                      const std::vector<const Field*>& given) {
  std::unique_ptr<Record> record = type.make();
  record->attach(session);
  Session::Creating creating(session);
  for (const Field* field : type.all_fields()) {
    // Fields are matched by address, so the given list must hold the type's own Field objects; a
    // skipped field stays as make left it.
    if (std::find(given.begin(), given.end(), field) != given.end()) continue;
    if (field->options.default_function) {
      field->set(*record, field->options.default_function(session));
    } else if (field->options.default_value) {
      field->set(*record, *field->options.default_value);
    }
  }
  return record;
}

}  // namespace zkcore::platform
