#pragma once
// Queries over the records of one type: an unevaluated description (filters,
// exclusions, order, locking) that runs only when a result is read, and runs
// anew at every read, so each read sees the store as it is then.
//
// Lookups name a field, optionally through references and subtype accessors,
// then optionally a lookup kind, separated by "__":
//   filter("failover", true)            exclude("pk", id)
//   filter("bond__space", 3)            exclude("dhcpaddressing", Value{})   (the subtype row is missing)
//   exclude("state_string__in", TextArray{"failed", "cancelled"})
//   filter("network_ids__contains", TextArray{"310410"})
//   filter("staticaddressing__ip__family", 6)
// Lookup kinds: exact (the default; a null value means IS NULL), in, isnull,
// gt, gte, lt, lte, contains (text arrays: holds every given element); the
// transform "family" gives an IP field's address family (4 or 6). An unknown
// name is a LookupError naming it.
//
// A QuerySet is a cheap value: each refinement returns a new one and leaves
// the query it refines as it was, so a refinement whose result is dropped
// does nothing (both query classes are [[nodiscard]]: a bare
// `legs.select_for_update();` takes no lock and does not compile). A read
// runs its query even when its result is dropped: it takes its locks and
// raises its errors all the same.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Session;
struct BatchedStatement;  // store/connection.h
struct PreparedRead;      // read_batch.h
namespace select_plan {
struct Selection;
}

class [[nodiscard]] QuerySet {
 public:
  QuerySet(Session& session, const RecordType& type);

  QuerySet filter(std::string_view lookup, Value value) const;
  QuerySet exclude(std::string_view lookup, Value value) const;
  // `field` IN `values` (any value kinds); an empty list matches nothing.
  QuerySet filter_in(std::string_view field, std::vector<Value> values) const;
  // Replaces the type's default order; "-name" sorts descending.
  QuerySet order_by(std::vector<std::string> fields) const;
  // Rows read take a lock held until the transaction ends (FOR UPDATE on
  // PostgreSQL; on SQLite the transaction already holds the write lock).
  // Reading it outside a transaction is a TransactionManagementError.
  QuerySet select_for_update() const;
  // Each record is made as its most specific subtype.
  QuerySet select_subclasses() const;
  // The same, looking only into the subtypes `only` (and those between them
  // and the queried type): a record of another subtype is made as the most
  // specific of these it belongs to. For callers that know which subtypes
  // the records can have, to spare the store the joins of the others.
  QuerySet select_subclasses(std::vector<const RecordType*> only) const;
  // Reads, of each record, its id, its subtype rows' ids and only the fields
  // named in `fields` (of any table of its chain); every other field holds
  // its default until Record::load_deferred reads it. For bulk reads that
  // use a few fields of many records. A name that is no field is ignored.
  // Validating or saving such a record loads the rest first, into the
  // fields its caller has not set, so it never writes defaults over stored
  // values nor stored values over the caller's.
  QuerySet only(std::vector<std::string> fields) const;

  std::vector<std::unique_ptr<Record>> all() const;
  // The same as shared records, each in one allocation with its owner count:
  // for callers that share what they read.
  std::vector<std::shared_ptr<Record>> all_shared() const;
  // The records in pk order (the query's own order is not used), `size` at a
  // time: `take` is handed each chunk as it is read, so a bulk read holds one
  // chunk, never the whole result, and returns whether to read on. Each chunk is a statement of its own (the
  // records after the last pk read), short enough for the store's statement
  // deadline however many records there are; a record saved or deleted
  // meanwhile may or may not be seen, as between any two reads.
  void each_chunk(std::size_t size, const std::function<bool(std::vector<std::unique_ptr<Record>>&)>& take) const;
  // The first or last record in the query's order (the primary key when the
  // type has no default order), or nullptr when there is none.
  std::unique_ptr<Record> first() const;
  std::unique_ptr<Record> last() const;
  // Exactly one record: the type's DoesNotExist when none matches,
  // MultipleObjectsReturned when several do.
  std::unique_ptr<Record> get() const;
  std::unique_ptr<Record> get(std::int64_t pk) const;
  bool exists() const;
  std::int64_t count() const;
  // The largest value of `field` over the matching records; null when none.
  Value max(std::string_view field) const;
  // The bare values of `field`, in the query's order.
  std::vector<Value> values_list(std::string_view field) const;
  // Sets the given fields on every matching record in the store (no record
  // is loaded); returns how many records matched.
  std::int64_t update(const std::vector<std::pair<std::string, Value>>& assignments) const;
  // Deletes every matching record (all the tables of its chain) and what
  // depends on it through cascading references, without loading them;
  // returns how many were deleted.
  // Unlike delete_record, no protecting reference is checked first: the
  // store refuses such a delete with an IntegrityError.
  std::int64_t remove() const;

  // exists(), get(pk) and all() as a statement to send beside others, with
  // what hands `answer` its result from the statement's rows (see
  // read_batch.h); get_read's answer is null when no record matches.
  PreparedRead exists_read(std::function<void(bool)> answer) const;
  PreparedRead get_read(std::int64_t pk, std::function<void(std::unique_ptr<Record>)> answer) const;
  PreparedRead all_read(std::function<void(std::vector<std::unique_ptr<Record>>)> answer) const;

  const RecordType& type() const { return *type_; }
  Session& session() const { return *session_; }

  struct Condition {
    std::string path;
    std::vector<Value> values;
    bool negated = false;
    bool is_in = false;
  };

 private:
  std::unique_ptr<Record> single(bool reverse) const;
  // The subtypes whose tables a select joins, parents before their children.
  std::vector<const RecordType*> joined_subtypes() const;
  std::vector<std::unique_ptr<Record>> run_select(const std::vector<std::string>& ordering, bool reverse,
                                                  std::optional<int> limit) const;
  std::vector<std::string> ordering_or_pk() const;
  // Runs a select that makes records, handing each row to `make`.
  void each_record(const std::vector<std::string>& ordering, bool reverse, std::optional<int> limit,
                   const std::function<void(const select_plan::Selection&, std::vector<Value>&)>& make) const;
  // The statement of a select that makes records; `selection` receives what
  // makes them of its rows.
  BatchedStatement select_statement(const std::vector<std::string>& ordering, bool reverse, std::optional<int> limit,
                                    select_plan::Selection& selection) const;

  Session* session_;
  const RecordType* type_;
  std::vector<Condition> conditions_;
  std::vector<std::string> ordering_;
  bool ordering_set_ = false;
  bool for_update_ = false;
  bool subclasses_ = false;
  std::optional<std::vector<const RecordType*>> only_subclasses_;
  std::shared_ptr<const FieldNames> only_fields_;  // null: every field
  // each_chunk's bound: the records after this id, also in the subtype joins.
  std::optional<std::int64_t> after_pk_;
};

// The same queries, giving records of the class T.
template <class T>
class [[nodiscard]] Query {
 public:
  explicit Query(Session& session) : query_(session, T::record_type()) {}
  explicit Query(QuerySet query) : query_(std::move(query)) {}

  Query filter(std::string_view lookup, Value value) const { return Query(query_.filter(lookup, std::move(value))); }
  Query exclude(std::string_view lookup, Value value) const { return Query(query_.exclude(lookup, std::move(value))); }
  Query filter_in(std::string_view field, std::vector<Value> values) const {
    return Query(query_.filter_in(field, std::move(values)));
  }
  Query order_by(std::vector<std::string> fields) const { return Query(query_.order_by(std::move(fields))); }
  Query select_for_update() const { return Query(query_.select_for_update()); }
  Query select_subclasses() const { return Query(query_.select_subclasses()); }
  Query only(std::vector<std::string> fields) const { return Query(query_.only(std::move(fields))); }
  Query select_subclasses(std::vector<const RecordType*> only) const {
    return Query(query_.select_subclasses(std::move(only)));
  }

  std::vector<std::unique_ptr<T>> all() const {
    std::vector<std::unique_ptr<Record>> records = query_.all();
    std::vector<std::unique_ptr<T>> out;
    out.reserve(records.size());
    for (auto& record : records) out.push_back(record_cast<T>(std::move(record)));
    return out;
  }
  std::vector<std::shared_ptr<T>> all_shared() const {
    std::vector<std::shared_ptr<Record>> records = query_.all_shared();
    std::vector<std::shared_ptr<T>> out;
    out.reserve(records.size());
    for (auto& record : records) out.push_back(record_cast<T>(std::move(record)));
    return out;
  }
  std::unique_ptr<T> first() const { return record_cast<T>(query_.first()); }
  std::unique_ptr<T> last() const { return record_cast<T>(query_.last()); }
  std::unique_ptr<T> get() const { return record_cast<T>(query_.get()); }
  std::unique_ptr<T> get(std::int64_t pk) const { return record_cast<T>(query_.get(pk)); }
  bool exists() const { return query_.exists(); }
  std::int64_t count() const { return query_.count(); }
  Value max(std::string_view field) const { return query_.max(field); }
  std::vector<Value> values_list(std::string_view field) const { return query_.values_list(field); }
  std::int64_t update(const std::vector<std::pair<std::string, Value>>& assignments) const {
    return query_.update(assignments);
  }
  std::int64_t remove() const { return query_.remove(); }

  const QuerySet& untyped() const { return query_; }

 private:
  QuerySet query_;
};

template <class T, class Base>
Query<T> RecordOf<T, Base>::objects(Session& session) {
  return Query<T>(session);
}

}  // namespace zkcore::platform
