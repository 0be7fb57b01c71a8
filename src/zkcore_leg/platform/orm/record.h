#pragma once
// The base of every stored record, and `RecordOf`, the helper every record
// class derives from.
//
// A record instance is a short-lived, in-memory copy of one stored record,
// made for one request: it keeps a reference to the session that created or
// loaded it (which must outlive it), and caches what it looked up (related
// records, subtype records) for its own lifetime. Not thread-safe.
//
//   class Bond : public RecordOf<Bond> { ... static const RecordType& record_type(); };
//   class InterfaceLeg : public RecordOf<InterfaceLeg, Leg> { ... };

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::platform {

class Session;
template <class T>
class Query;

// Names of fields, as a partly read record remembers which it holds.
using FieldNames = std::vector<std::string>;

struct SaveOptions {
  // Insert even when the record has an id (a fixture's record).
  bool force_insert = false;
  // Update only: a record whose row is gone is an error, not re-inserted.
  bool force_update = false;
};

class Record {
 public:
  using DoesNotExist = ObjectDoesNotExist;

  virtual ~Record() = default;
  virtual const RecordType& type() const = 0;

  // The primary key, shared by a record and its subtype rows; no value until
  // the record is first stored.
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> pk() const { return id; }

  // The session this record was created or loaded through. Throws
  // std::logic_error for a record that belongs to none.
  Session& session() const;
  bool attached() const { return session_ != nullptr; }
  void attach(Session& session) { session_ = &session; }

  // The record's own validation hook, run by whole-record validation after
  // the field checks. Throws ValidationError. The base checks nothing.
  virtual void clean() {}
  // The reference fields whose targets `clean` reads. Whole-record
  // validation reads these targets whole where it would only ask whether
  // they exist, in the same round trip as its other checks, and keeps them
  // in the references, so that `clean` finds them read. The base names none.
  virtual std::vector<std::string_view> targets_clean_reads() const { return {}; }

  // Stores the record, whatever its type: the one way to save a record. It
  // does not validate: run full_clean first (validation.h), or save through
  // the application layer's validated save (zkcore_leg/app/leg_save.h for a
  // leg). The base writes its tables (save_record, persistence.h); a type
  // with save logic of its own (a leg allocates its tunnel port, records its
  // configuration and signals) overrides it.
  virtual void save(SaveOptions options = {});

  // The text form; the base gives "Name object (id)".
  virtual std::string str() const;

  // Whether some fields were not read (QuerySet::only) and hold defaults.
  bool has_deferred() const { return read_fields_ != nullptr; }
  // Whether `field` holds what was read or set, not a default in place of a
  // field that was not read.
  bool holds(const Field& field) const;
  // Reads the fields that were not read, in one query, into those the caller
  // has not set since: a field that was read, or that holds other than the
  // default the read left in it, keeps its value. Nothing for a record read
  // whole. Throws the type's DoesNotExist when its row is gone.
  //
  // Fields are plain members, so a write is seen by its value: setting a
  // field that was not read to that very default is not told apart from
  // leaving it alone, and the stored value is taken. A caller that means to
  // store a default over a field it did not read loads the record first.
  void load_deferred();
  // Marks the record as holding only `read` (for the query that read it).
  void read_only(std::shared_ptr<const FieldNames> read) { read_fields_ = std::move(read); }

 protected:
  Record() = default;
  Record(const Record&) = default;
  Record& operator=(const Record&) = default;

 private:
  Session* session_ = nullptr;
  std::shared_ptr<const FieldNames> read_fields_;  // null: every field was read
};

template <class T, class Base = Record>
class RecordOf : public Base {
 public:
  class DoesNotExist : public Base::DoesNotExist {
   public:
    using Base::DoesNotExist::DoesNotExist;
  };

  const RecordType& type() const override { return T::record_type(); }
  // Every stored record of T, subtypes included (defined in query.h).
  static Query<T> objects(Session& session);
};

// Throws std::logic_error: `record` is not of the record class of
// `expected` (a descriptor that makes records of another class, or a
// record taken for a type it does not belong to).
[[noreturn]] void throw_wrong_record_class(const Record& record, const RecordType& expected);

// `record` as the record class T that it is (nullptr stays nullptr): the
// one downcast of records, checked. A record that is not a T is destroyed
// and throw_wrong_record_class reports it.
template <class T>
[[nodiscard]] std::unique_ptr<T> record_cast(std::unique_ptr<Record> record) {
  if (record && !dynamic_cast<T*>(record.get())) throw_wrong_record_class(*record, T::record_type());
  return std::unique_ptr<T>(static_cast<T*>(record.release()));
}
template <class T>
[[nodiscard]] std::shared_ptr<T> record_cast(std::shared_ptr<Record> record) {
  if (record && !dynamic_cast<T*>(record.get())) throw_wrong_record_class(*record, T::record_type());
  return std::static_pointer_cast<T>(std::move(record));
}

// Loads the record of `type` with id `id` through `session`, as that type;
// throws the type's DoesNotExist when there is none.
std::unique_ptr<Record> load_record(Session& session, const RecordType& type, std::int64_t id);

// Makes a new record of `type` attached to `session`, with every field's
// default applied (default functions are called now), except the fields in
// `given`, whose values the caller sets itself: their default functions,
// which may read or even create other records, are not called for nothing.
std::unique_ptr<Record> create_record(Session& session, const RecordType& type,
                                      const std::vector<const Field*>& given = {});

template <class T>
std::unique_ptr<T> create(Session& session) {
  return record_cast<T>(create_record(session, T::record_type()));
}

}  // namespace zkcore::platform
