/*
 * Compiles filters, orderings and options into SQL, runs it and turns the rows into records. The
 * builder methods each return a changed copy, and nothing reaches the store until a reading or
 * writing method is called. Such a method compiles the conditions into a Statement, which adds
 * joins to its FROM clause as lookup paths need them and collects the bound values. Placeholders
 * are positional, so values must be bound in the order of the SQL text, and the FROM clause may be
 * read only after the last path is resolved. For reads that make records, a Selection notes which
 * result column feeds which field of which type.
 */
#include "zkcore_leg/platform/orm/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "zkcore_leg/platform/orm/read_batch.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/sql_text.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/sql_dialect.h"

namespace zkcore::platform {
namespace {

// Names recognised as the last part of a path. A name added here also needs a branch or an
// operator in condition_sql.
constexpr std::string_view kLookups[] = {"exact", "in", "isnull", "gt", "gte", "lt", "lte", "contains"};

bool is_lookup(std::string_view name) {
  return std::find(std::begin(kLookups), std::end(kLookups), name) != std::end(kLookups);
}

// The parts are views into `path`, which must outlive them. "a__b__in" gives "a", "b" and "in"; a
// path without "__" gives one part, and an empty path one empty part, so the result is never an
// empty list.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = path.find("__", start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 2;
  }
}

// The tables of one record type's chain, as joined into a statement.
struct Scope {
  const RecordType* type = nullptr;
  // The root table comes first; the other tables of the chain share its id.
  std::vector<std::pair<const RecordType*, std::string>> aliases;

  // Finds the table that holds a field, given the type that declares it: an inherited field lives
  // under the alias of an ancestor. Types are compared by address.
  const std::string& alias_of(const RecordType& owner) const {
    for (const auto& [chain_type, alias] : aliases) {
      if (chain_type == &owner) return alias;
    }
    throw std::logic_error("no table joined for " + owner.label());
  }
  const std::string& root_alias() const { return aliases.front().second; }
};

// A column (or expression over one) that a lookup path names.
struct Resolved {
  std::string expression;
  const Field* field = nullptr;  // nullptr for an id or a transform
};

// The FROM clause and the parameters of one statement being compiled.
class Statement {
 public:
  // Joins the whole chain with inner joins, as in "a t0 JOIN b t1 ON t1.id = t0.id", so only ids
  // that have a row in every table of the chain are matched. A record of the parent type alone is
  // not found by a query on the subtype.
  Statement(Session& session, const RecordType& type) : session_(session) {
    main_.type = &type;
    for (const RecordType* chain_type : type.chain()) {
      std::string alias = next_alias();
      if (main_.aliases.empty()) {
        from_ = fmt::format("{} {}", chain_type->table(), alias);
      } else {
        from_ += fmt::format(" JOIN {} {} ON {}.id = {}.id", chain_type->table(), alias, alias, main_.root_alias());
      }
      main_.aliases.emplace_back(chain_type, alias);
    }
  }

  const Scope& main() const { return main_; }
  const SqlDialect& sql() const { return session_.connection().sql(); }
  const std::string& from() const { return from_; }
  std::vector<Value>& params() { return params_; }
  // The parameters of the FROM clause, then those of the conditions.
  std::vector<Value> select_params() const {
    std::vector<Value> out = from_params_;
    out.insert(out.end(), params_.begin(), params_.end());
    return out;
  }

  // Must be called in the order in which the placeholders end up in the text, as nothing else ties
  // a value to its "?".
  std::string bind(Value value) {
    params_.push_back(std::move(value));
    return "?";
  }

  // A LEFT JOIN of every table of `type`'s chain, for the subtype columns of
  // select_subclasses; returns its own alias. With `after`, the join reads
  // only the subtype rows of ids after it: PostgreSQL does not carry a bound
  // on the queried ids over to the optional side of an outer join, and a
  // chunk of a bulk read would otherwise scan every subtype row before its
  // own (each chunk slower than the one before).
  std::string join_subtype(const RecordType& type, std::optional<std::int64_t> after) {
    std::string alias = next_alias();
    from_ += fmt::format(" LEFT JOIN {} {} ON {}.id = {}.id", type.table(), alias, alias, main_.root_alias());
    if (after) {
      from_ += fmt::format(" AND {}.id > ?", alias);
      from_params_.emplace_back(*after);
    }
    return alias;
  }

  // Walks the path one part at a time, with `scope` as the type that the next part is looked up
  // in. A reference or a subtype accessor moves the scope on and joins its tables; an id or a
  // plain field has to end the path. Names are tried as id first, then as field, then as subtype
  // accessor, so an earlier kind hides a later one of the same name.
  Resolved resolve(const std::vector<std::string_view>& parts) {
    const Scope* scope = &main_;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      // The path walked so far is the key of the join, so two conditions that both start with
      // "a__b" share one join instead of adding a second.
      prefix += std::string(part) + "__";
      bool last = i + 1 == parts.size();
      if (part == "pk" || part == "id") {
        require_last(last, parts, i, *scope);
        return {scope->root_alias() + ".id", nullptr};
      }
      if (const Field* field = scope->type->find_field(part)) {
        const RecordType& owner = scope->type->owner_of(*field);
        std::string column = scope->alias_of(owner) + "." + field->column();
        // "family" after an IP field is a computed value, not a column. It carries no field, so
        // the value compared with it is bound without conversion.
        if (!last && parts[i + 1] == "family" && is_ip(*field)) {
          require_last(i + 2 == parts.size(), parts, i + 1, *scope);
          return {sql().ip_family(column), nullptr};
        }
        // A reference that ends the path is compared by its own column, without joining the
        // target's table.
        if (last) return {column, field};
        if (field->kind != FieldKind::reference) not_resolvable(parts[i + 1], *scope);
        scope = &join_reference(prefix, session_.registry().target_of(owner, *field), column);
        continue;
      }
      const RecordType* child = child_named(*scope->type, part);
      if (!child) not_resolvable(part, *scope);
      scope = &join_child(prefix, *scope, *child);
      // Through the outer join this id is null for a record that has no row of the subtype, so
      // "isnull" on the accessor tells the two apart.
      if (last) return {scope->alias_of(*child) + ".id", nullptr};
    }
    // Reached only for an empty list of parts: the last part of any other list returns or throws
    // inside the loop.
    throw LookupError("empty lookup");
  }

 private:
  static bool is_ip(const Field& field) {
    return field.kind == FieldKind::ip_address || field.kind == FieldKind::ip_interface;
  }

  [[noreturn]] static void not_resolvable(std::string_view name, const Scope& scope) {
    throw LookupError(fmt::format("cannot resolve '{}' into a field of {}", name, scope.type->label()));
  }

  static void require_last(bool last, const std::vector<std::string_view>& parts, std::size_t i, const Scope& scope) {
    if (!last) not_resolvable(parts[i + 1], scope);
  }

  const RecordType* child_named(const RecordType& type, std::string_view accessor) const {
    for (const RecordType* child : session_.registry().children_of(type)) {
      if (child->child_accessor() == accessor) return child;
    }
    return nullptr;
  }

  // Joins the first table of the target's chain on the reference column and the others on that
  // table's id. Outer joins keep the rows whose reference is null; an inner join would drop them
  // from the result just because a condition or an ordering names the path.
  const Scope& join_reference(const std::string& prefix, const RecordType& target, const std::string& column) {
    if (auto it = joined_.find(prefix); it != joined_.end()) return it->second;
    Scope scope{&target, {}};
    for (const RecordType* chain_type : target.chain()) {
      std::string alias = next_alias();
      std::string on = scope.aliases.empty() ? column : scope.root_alias() + ".id";
      from_ += fmt::format(" LEFT JOIN {} {} ON {}.id = {}", chain_type->table(), alias, alias, on);
      scope.aliases.emplace_back(chain_type, alias);
    }
    return joined_.emplace(prefix, std::move(scope)).first->second;
  }

  const Scope& join_child(const std::string& prefix, const Scope& parent, const RecordType& child) {
    if (auto it = joined_.find(prefix); it != joined_.end()) return it->second;
    // Starts from a copy of the parent's scope, so fields inherited from the parent are still
    // found under the aliases already joined, and only the child's own table is added.
    Scope scope = parent;
    scope.type = &child;
    std::string alias = next_alias();
    from_ += fmt::format(" LEFT JOIN {} {} ON {}.id = {}.id", child.table(), alias, alias, parent.root_alias());
    scope.aliases.emplace_back(&child, alias);
    return joined_.emplace(prefix, std::move(scope)).first->second;
  }

  // One counter serves the whole statement, so a table joined twice by different paths gets two
  // distinct aliases.
  std::string next_alias() { return "t" + std::to_string(alias_count_++); }

  Session& session_;
  Scope main_;
  std::string from_;
  // Keyed by path prefix. resolve keeps a pointer to a Scope in here while later parts insert
  // more, which works because inserting into a std::map does not move its elements.
  std::map<std::string, Scope> joined_;
  std::vector<Value> params_;
  std::vector<Value> from_params_;  // bound in the FROM clause, which comes first
  int alias_count_ = 0;
};

Value encode(const Resolved& target, const Value& value) {
  return target.field ? to_store(*target.field, value) : value;
}

// Binds the values at once and returns the text with as many placeholders; the caller has to put
// that text after everything bound before it.
std::string placeholders(Statement& statement, const Resolved& target, const std::vector<Value>& values) {
  for (const Value& value : values) statement.bind(encode(target, value));
  return placeholder_list(values.size());
}

// For "in" given through filter or exclude, which carry a single Value: a text array is spread
// into its elements, and any other value counts as a list of one.
std::vector<Value> elements_of(const Value& value) {
  if (const auto* texts = std::get_if<TextArray>(&value)) return {texts->begin(), texts->end()};
  return {value};
}

std::string contains_sql(Statement& statement, const Resolved& target, const Value& value) {
  if (!target.field || target.field->kind != FieldKind::text_array) {
    throw LookupError("the lookup 'contains' needs a text array field");
  }
  // The dialect is handed the parameter list itself, so it does its own binding; nothing may be
  // bound for this condition beforehand.
  return statement.sql().array_contains(target.expression, as_text_array(value), statement.params());
}

// Turns one condition into SQL and binds its values. The path is resolved before any value is
// bound, and resolving may add joins to the statement's FROM clause.
std::string condition_sql(Statement& statement, const QuerySet::Condition& condition) {
  std::vector<std::string_view> parts = split_path(condition.path);
  std::string_view lookup = "exact";
  // A lookup needs a path before it, so a lone "in" is read as a field name. In a longer path a
  // last part that matches a lookup is taken as the lookup, even if a field has that name.
  if (parts.size() > 1 && is_lookup(parts.back())) {
    lookup = parts.back();
    parts.pop_back();
  }
  Resolved target = statement.resolve(parts);
  if (condition.is_in) {
    // "IN ()" is not valid SQL, so an empty list becomes a condition that no row meets.
    std::string sql = condition.values.empty()
                          ? "1 = 0"
                          : target.expression + " IN (" + placeholders(statement, target, condition.values) + ")";
    return condition.negated ? "NOT COALESCE((" + sql + "), FALSE)" : sql;
  }
  const Value& value = condition.values.front();
  std::string sql;
  if (lookup == "exact") {
    // In SQL "= NULL" is not true for any row, so a null value has to be asked for with IS NULL.
    sql = is_null(value) ? target.expression + " IS NULL"
                         : target.expression + " = " + statement.bind(encode(target, value));
  } else if (lookup == "isnull") {
    sql = target.expression + (as_bool(value) ? " IS NULL" : " IS NOT NULL");
  } else if (lookup == "in") {
    std::vector<Value> values = elements_of(value);
    sql = values.empty() ? "1 = 0" : target.expression + " IN (" + placeholders(statement, target, values) + ")";
  } else if (lookup == "contains") {
    sql = contains_sql(statement, target, value);
  } else {
    // The four lookups left over at this point; at() throws for a lookup that has neither a branch
    // above nor an entry here.
    static const std::map<std::string_view, std::string_view> operators = {
        {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    sql = fmt::format("{} {} {}", target.expression, operators.at(lookup), statement.bind(encode(target, value)));
  }
  // A comparison with a null column gives NULL, and NOT NULL is still NULL, which would drop the
  // row. With COALESCE, excluding a = 5 keeps a row whose a is null: NULL becomes FALSE, and NOT
  // turns that into TRUE.
  return condition.negated ? "NOT COALESCE((" + sql + "), FALSE)" : sql;
}

// The nearest type that states an ordering wins, the type itself before its ancestors. An empty
// result means the select gets no ORDER BY.
std::vector<std::string> default_ordering(const RecordType& type) {
  for (const RecordType* owner = &type; owner != nullptr; owner = owner->parent) {
    if (!owner->ordering.empty()) return owner->ordering;
  }
  return {};
}

}  // namespace

// Keeps only the addresses, so the session and the type must outlive this set and its copies.
QuerySet::QuerySet(Session& session, const RecordType& type) : session_(&session), type_(&type) {}

// Works on a copy, so a base query can be kept and refined in several ways. The two flags are
// `negated` and `is_in`.
QuerySet QuerySet::filter(std::string_view lookup, Value value) const {
  QuerySet out = *this;
  out.conditions_.push_back({std::string(lookup), {std::move(value)}, false, false});
  return out;
}

// Each call negates its own condition alone: two excludes keep the rows that match neither, not
// those that merely fail to match both.
QuerySet QuerySet::exclude(std::string_view lookup, Value value) const {
  QuerySet out = *this;
  out.conditions_.push_back({std::string(lookup), {std::move(value)}, true, false});
  return out;
}

// Keeps the values as a list of their own, so unlike an "in" lookup through filter they may be of
// a kind other than text.
QuerySet QuerySet::filter_in(std::string_view field, std::vector<Value> values) const {
  QuerySet out = *this;
  out.conditions_.push_back({std::string(field), std::move(values), false, true});
  return out;
}

QuerySet QuerySet::order_by(std::vector<std::string> fields) const {
  QuerySet out = *this;
  out.ordering_ = std::move(fields);
  // Kept apart from the list so that an empty one can be told from none: order_by({}) switches off
  // the type's default ordering.
  out.ordering_set_ = true;
  return out;
}

// Only sets the flag; whether a transaction is open is checked when a select is built, so the
// query itself may be put together earlier.
QuerySet QuerySet::select_for_update() const {
  QuerySet out = *this;
  out.for_update_ = true;
  return out;
}

QuerySet QuerySet::only(std::vector<std::string> fields) const {
  QuerySet out = *this;
  // Shared rather than copied, because every record read through this query is handed the same
  // list.
  out.only_fields_ = std::make_shared<const FieldNames>(std::move(fields));
  return out;
}

QuerySet QuerySet::select_subclasses() const {
  QuerySet out = *this;
  out.subclasses_ = true;
  // Lifts a restriction left by an earlier call of the other overload, so that all subtypes are
  // joined again.
  out.only_subclasses_.reset();
  return out;
}

// An empty list is not the same as no list: here it leaves no subtype to join, and each record
// comes back as the queried type.
QuerySet QuerySet::select_subclasses(std::vector<const RecordType*> only) const {
  QuerySet out = *this;
  out.subclasses_ = true;
  out.only_subclasses_ = std::move(only);
  return out;
}

namespace {

// A statement with its conditions. `where` is either empty or starts with " WHERE ", so it can be
// appended directly after the FROM clause.
struct Compiled {
  Statement statement;
  std::string where;
};

// Conditions are compiled in the order they were added and joined by AND, which keeps the bound
// values in the order of their placeholders.
Compiled compile(Session& session, const RecordType& type, const std::vector<QuerySet::Condition>& conditions) {
  Compiled out{Statement(session, type), {}};
  for (const auto& condition : conditions) {
    out.where += out.where.empty() ? " WHERE " : " AND ";
    out.where += condition_sql(out.statement, condition);
  }
  return out;
}

std::string order_clause(Statement& statement, const std::vector<std::string>& ordering, bool reverse) {
  std::string out;
  for (const std::string& entry : ordering) {
    bool descending = entry.starts_with("-");
    std::string path = descending ? entry.substr(1) : entry;
    Resolved target = statement.resolve(split_path(path));
    out += out.empty() ? " ORDER BY " : ", ";
    // Reversing flips every entry: "-a" sorts descending, but ascending when `reverse` is set, and
    // "a" the other way round.
    out += target.expression + (descending != reverse ? " DESC" : "");
  }
  return out;
}

}  // namespace

// ---- The steps of a select that makes records ----

namespace select_plan {

// Which result column holds what, for turning rows into records.
struct TablePlan {
  const RecordType* type;
  // Position of the id in a result row. For a subtype joined by an outer join, null there means
  // the record has no row of that subtype.
  std::size_t id_column;
  std::vector<std::pair<const Field*, std::size_t>> fields;
};

// The columns a select reads, and which of them make which record: the plan
// of the queried type's chain first, then one for each subtype joined; and
// for each plan, the plan of its type's parent (0, the queried type's, for
// the queried type itself and for its direct subtypes).
struct Selection {
  std::string columns;
  std::size_t column_count = 0;
  std::vector<TablePlan> plans;
  std::vector<std::size_t> parent_plan;

  // Returns the position the column will have in a row: with an id and two fields already added,
  // the next one gets 3. Columns must be added only here, or the positions no longer match the
  // text.
  std::size_t add_column(const std::string& expression) {
    columns += (columns.empty() ? "" : ", ") + expression;
    return column_count++;
  }

  // Reads the fields that `table_type` declares from its table `alias`:
  // every one, or those named in `only`.
  void add_fields(TablePlan& plan, const RecordType& table_type, const std::string& alias, const FieldNames* only) {
    for (const Field& field : table_type.fields) {
      if (only && std::find(only->begin(), only->end(), field.name) == only->end()) continue;
      plan.fields.emplace_back(&field, add_column(alias + "." + field.column()));
    }
  }
};

}  // namespace select_plan

namespace {

using select_plan::Selection;
using select_plan::TablePlan;

// Reads the id and the fields of every table of the queried type's chain.
Selection select_chain(const Statement& statement, const FieldNames* only) {
  // The tables of the chain share one id, so it is read once, from the root table, as column 0.
  // The fields of all these tables go into a single plan, as an inner join guarantees that their
  // rows are present together.
  const Scope& main = statement.main();
  Selection out;
  TablePlan plan{main.type, out.add_column(main.root_alias() + ".id"), {}};
  for (const auto& [chain_type, alias] : main.aliases) out.add_fields(plan, *chain_type, alias, only);
  out.plans.push_back(std::move(plan));
  out.parent_plan.push_back(0);
  return out;
}

// Joins the table of each of `subtypes` (parents before their children) and
// reads its id and fields.
void select_subtypes(Statement& statement, const std::vector<const RecordType*>& subtypes, Selection& selection,
                     const FieldNames* only, std::optional<std::int64_t> after) {
  for (const RecordType* subtype : subtypes) {
    std::string alias = statement.join_subtype(*subtype, after);
    TablePlan plan{subtype, selection.add_column(alias + ".id"), {}};
    selection.add_fields(plan, *subtype, alias, only);
    // Stays 0 when the parent is the queried type. The search sees only the plans added so far,
    // which is why parents have to come before their children.
    std::size_t parent = 0;
    for (std::size_t i = 1; i < selection.plans.size(); ++i) {
      if (subtype->parent == selection.plans[i].type) parent = i;
    }
    selection.plans.push_back(std::move(plan));
    selection.parent_plan.push_back(parent);
  }
}

std::string limit_clause(std::optional<int> limit) { return limit ? " LIMIT " + std::to_string(*limit) : ""; }

// Locks the rows of the queried type's chain. The tables joined for subtypes
// and lookups are read without a lock: PostgreSQL cannot lock the side of an
// outer join that may find no row.
std::string lock_clause(const Statement& statement) {
  std::vector<std::string> aliases;
  for (const auto& [chain_type, alias] : statement.main().aliases) aliases.push_back(alias);
  return statement.sql().row_lock(aliases);
}

// The plan of the most specific type whose row is present: starting from the
// queried type, descend into the first subtype that has a row, while any does.
std::size_t most_specific(const Selection& selection, const Row& row) {
  const std::vector<TablePlan>& plans = selection.plans;
  std::size_t chosen = 0;
  for (bool descended = true; descended;) {
    descended = false;
    for (std::size_t i = 1; i < plans.size(); ++i) {
      // With plans A, B (child of A) and C (child of B), a row with ids for B and C goes from 0 to
      // 1 to 2 and becomes a C; with an id for B alone it stops at 1. If two sibling subtypes both
      // have a row, the one joined first is taken.
      if (selection.parent_plan[i] == chosen && !is_null(row[plans[i].id_column])) {
        chosen = i;
        descended = true;
        break;
      }
    }
  }
  return chosen;
}

// A record made of `row` by `make` (a unique or a shared one).
template <class Make>
auto make_record(Session& session, const Selection& selection, Row& row, Make make) {
  const std::vector<TablePlan>& plans = selection.plans;
  const RecordType& type = *plans[most_specific(selection, row)].type;
  auto record = make(type);
  record->attach(session);
  // Set before the fields, because the error message below reads it.
  record->id = as_int(row[plans.front().id_column]);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // Skips subtypes that the chosen type does not descend from; their columns belong to tables
    // with no part in this record.
    if (i > 0 && !type.is_a(*plans[i].type)) continue;
    for (const auto& [field, column] : plans[i].fields) {
      try {
        decode_in_place(*field, row[column]);
        // Moves the value out, so a row can be made into a record only once.
        field->set(*record, std::move(row[column]));
      } catch (const std::invalid_argument& e) {
        throw StoreError(fmt::format("{}.{} of {} {} holds a value the record cannot take: {}", type.table(),
                                     field->column(), type.name, *record->id, e.what()));
      }
    }
  }
  return record;
}

std::unique_ptr<Record> make_record(Session& session, const Selection& selection, Row& row) {
  return make_record(session, selection, row, [](const RecordType& type) { return type.make(); });
}

}  // namespace

std::vector<std::unique_ptr<Record>> QuerySet::all() const {
  std::vector<std::string> ordering = ordering_set_ ? ordering_ : default_ordering(*type_);
  return run_select(ordering, false, std::nullopt);
}

// Pages by id rather than by offset: each query asks for the ids after the last one seen. The
// order is therefore by id, whatever order_by says. `take` may stop the walk by returning false.
void QuerySet::each_chunk(std::size_t size,
                          const std::function<bool(std::vector<std::unique_ptr<Record>>&)>& take) const {
  if (size == 0) throw std::invalid_argument("a chunk holds at least one record");
  // The limit is an int, so a larger size is capped; the test for the last chunk below compares
  // with the capped value.
  const int limit = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
  std::optional<std::int64_t> after;
  for (;;) {
    // Built from this query each time, not from the previous chunk's, so there is only one bound
    // on the id however many chunks are read.
    QuerySet rest = after ? filter("pk__gt", *after) : *this;
    rest.after_pk_ = after;
    std::vector<std::unique_ptr<Record>> chunk = rest.run_select({"pk"}, false, limit);
    if (chunk.empty()) return;
    // Read before `take` runs, which may move the records out of the chunk or shrink it; the same
    // holds for `last`.
    after = *chunk.back()->id;
    // A short chunk is the last one, which saves a query: 250 records in chunks of 100 take three
    // queries. With 200 the third query comes back empty and ends the loop.
    const bool last = chunk.size() < static_cast<std::size_t>(limit);
    if (!take(chunk) || last) return;
  }
}

// first and last need a definite order: with no ORDER BY there would be nothing to reverse and the
// store could return any row.
std::vector<std::string> QuerySet::ordering_or_pk() const {
  std::vector<std::string> ordering = ordering_set_ ? ordering_ : default_ordering(*type_);
  if (ordering.empty()) ordering = {"pk"};
  return ordering;
}

std::unique_ptr<Record> QuerySet::single(bool reverse) const {
  auto records = run_select(ordering_or_pk(), reverse, 1);
  return records.empty() ? nullptr : std::move(records.front());
}

std::unique_ptr<Record> QuerySet::first() const { return single(false); }

std::unique_ptr<Record> QuerySet::last() const { return single(true); }

std::unique_ptr<Record> QuerySet::get() const {
  // Two rows are enough to tell a single match from several, without reading them all.
  auto records = run_select({}, false, 2);
  // The code below relies on this call not returning, as front() of an empty vector is undefined.
  if (records.empty()) type_->throw_does_not_exist(type_->name + " matching query does not exist.");
  if (records.size() > 1) throw MultipleObjectsReturned("get() returned more than one " + type_->name);
  return std::move(records.front());
}

std::unique_ptr<Record> QuerySet::get(std::int64_t pk) const {
  // Filters set earlier still apply, so a stored record that they leave out is reported as not
  // existing.
  auto records = filter("pk", pk).run_select({}, false, 1);
  if (records.empty()) type_->throw_does_not_exist(fmt::format("{} {} does not exist.", type_->name, pk));
  return std::move(records.front());
}

namespace {

BatchedStatement exists_statement(Session& session, const RecordType& type,
                                  const std::vector<QuerySet::Condition>& conditions) {
  // params() is enough here: values are bound inside the FROM clause only when subtypes are
  // joined, which this statement does not do.
  Compiled query = compile(session, type, conditions);
  return {.sql = "SELECT 1 FROM " + query.statement.from() + query.where + " LIMIT 1",
          .params = query.statement.params()};
}

}  // namespace

bool QuerySet::exists() const {
  BatchedStatement statement = exists_statement(*session_, *type_, conditions_);
  return !session_->connection().execute(statement.sql, statement.params).rows.empty();
}

// Runs nothing itself: it returns the statement and what to do with its result. `answer` is called
// once the result is passed to `take`.
PreparedRead QuerySet::exists_read(std::function<void(bool)> answer) const {
  return {.statement = exists_statement(*session_, *type_, conditions_),
          .take = [answer = std::move(answer)](ResultSet& result) { answer(!result.rows.empty()); }};
}

// Counts the rows of the joined statement. The joins are made on ids, so following a reference
// does not multiply a record.
std::int64_t QuerySet::count() const {
  Compiled query = compile(*session_, *type_, conditions_);
  std::string sql = "SELECT COUNT(*) FROM " + query.statement.from() + query.where;
  return as_int(session_->connection().execute(sql, query.statement.params()).rows.front().front());
}

Value QuerySet::max(std::string_view field) const {
  Compiled query = compile(*session_, *type_, conditions_);
  // Resolved before the FROM clause is read, since a path through a reference adds a join.
  Resolved target = query.statement.resolve(split_path(field));
  std::string sql = "SELECT MAX(" + target.expression + ") FROM " + query.statement.from() + query.where;
  // An aggregate without GROUP BY returns one row even if nothing matches; the value in it is then
  // null.
  Value result = session_->connection().execute(sql, query.statement.params()).rows.front().front();
  return target.field ? from_store(*target.field, std::move(result)) : result;
}

// Reads one column without making records. Both the field and the ordering may add joins, so they
// are resolved before the text is put together.
std::vector<Value> QuerySet::values_list(std::string_view field) const {
  Compiled query = compile(*session_, *type_, conditions_);
  Resolved target = query.statement.resolve(split_path(field));
  std::vector<std::string> ordering = ordering_set_ ? ordering_ : default_ordering(*type_);
  std::string order = order_clause(query.statement, ordering, false);
  std::string sql = "SELECT " + target.expression + " FROM " + query.statement.from() + query.where + order;
  std::vector<Value> out;
  for (Row& row : session_->connection().execute(sql, query.statement.params()).rows) {
    out.push_back(target.field ? from_store(*target.field, std::move(row.front())) : std::move(row.front()));
  }
  return out;
}

// Groups the assignments by the table that declares each field. Every name is looked up and every
// value converted before the first write, so an unknown field throws with nothing changed.
std::int64_t QuerySet::update(const std::vector<std::pair<std::string, Value>>& assignments) const {
  std::map<const RecordType*, std::vector<std::pair<const Field*, Value>>> by_table;
  for (const auto& [name, value] : assignments) {
    const Field* field = type_->find_field(name);
    if (!field) throw LookupError(fmt::format("{} has no field '{}'", type_->label(), name));
    by_table[&type_->owner_of(*field)].emplace_back(field, to_store(*field, value));
  }
  auto set_clause = [](const std::vector<std::pair<const Field*, Value>>& columns, std::vector<Value>& params) {
    std::vector<std::string> parts;
    for (const auto& [field, value] : columns) {
      parts.push_back(field->column() + " = ?");
      params.push_back(value);
    }
    return join(parts);
  };
  // Fields of one table need a single statement, which the store applies as a whole, so no
  // transaction is opened for it.
  if (by_table.size() == 1) {
    const auto& [owner, columns] = *by_table.begin();
    std::vector<Value> params;
    std::string set = set_clause(columns, params);
    Compiled query = compile(*session_, *type_, conditions_);
    // The SET values come first in the text, then those of the subselect: setting a to 1 where b
    // is 2 binds 1, 2.
    params.insert(params.end(), query.statement.params().begin(), query.statement.params().end());
    std::string sql = fmt::format("UPDATE {} SET {} WHERE id IN (SELECT {}.id FROM {}{})", owner->table(), set,
                                  query.statement.main().root_alias(), query.statement.from(), query.where);
    return session_->connection().execute(sql, params).affected;
  }
  // Fields in several tables of the chain: the matching records are found
  // once, before any table changes (a filter may name an assigned field).
  return session_->atomic([&]() -> std::int64_t {
    // Also the path for an empty list of assignments, which then writes nothing and returns the
    // number of matching records.
    std::vector<Value> ids = values_list("pk");
    if (ids.empty()) return 0;
    for (const auto& [owner, columns] : by_table) {
      std::vector<Value> params;
      std::string set = set_clause(columns, params);
      params.insert(params.end(), ids.begin(), ids.end());
      session_->connection().execute(
          fmt::format("UPDATE {} SET {} WHERE id IN ({})", owner->table(), set, placeholder_list(ids.size())), params);
    }
    // Counts records, not rows written: with fields in two tables each record has two rows updated
    // but counts once.
    return static_cast<std::int64_t>(ids.size());
  });
}

namespace {

using Cascade = std::pair<const RecordType*, const Field*>;

// Every cascading reference to a type of the family rooted at `root`.
std::vector<Cascade> cascades_to(const Registry& registry, const RecordType& root) {
  std::vector<Cascade> out;
  for (const RecordType* referrer : registry.types()) {
    for (const Field& field : referrer->fields) {
      // Compares roots, so a reference to any type of the family counts, not just one to the root:
      // the delete removes the root row, whichever type was queried.
      if (field.kind == FieldKind::reference && field.options.on_delete == OnDelete::cascade &&
          &registry.target_of(*referrer, field).root() == &root) {
        out.emplace_back(referrer, &field);
      }
    }
  }
  return out;
}

// Whether the store's own cascades would leave rows behind when records of
// the family rooted at `root` are deleted: a reference that a subtype
// declares lives on the subtype's own table, so the store would delete only
// that row of a referrer and keep its parents' rows, here or further along
// the cascade.
bool cascade_reaches_a_subtype(const Registry& registry, const RecordType& root, std::set<const RecordType*>& seen) {
  // Ends the recursion for types that refer to themselves or to each other. A family already seen
  // adds nothing, because its first visit looks at all of its referrers.
  if (!seen.insert(&root).second) return false;
  for (const auto& [referrer, field] : cascades_to(registry, root)) {
    // The recursion is reached only for a referrer without a parent, which is thus the root of its
    // own family, as the parameter requires.
    if (referrer->parent || cascade_reaches_a_subtype(registry, *referrer, seen)) return true;
  }
  return false;
}

}  // namespace

// Deletes from the root table whatever type was queried, leaving the subtype rows to the store's
// cascades. The inner joins of the subselect limit it to ids that really are of the queried type.
// The count returned covers the root rows of this family, not what goes with them.
std::int64_t QuerySet::remove() const {
  const RecordType& root = type_->root();
  std::set<const RecordType*> seen;
  if (!cascade_reaches_a_subtype(session_->registry(), root, seen)) {
    Compiled query = compile(*session_, *type_, conditions_);
    std::string sql = fmt::format("DELETE FROM {} WHERE id IN (SELECT {}.id FROM {}{})", root.table(),
                                  query.statement.main().root_alias(), query.statement.from(), query.where);
    return session_->connection().execute(sql, query.statement.params()).affected;
  }
  // The referrers go first, each whole, and all of it in one transaction.
  return session_->atomic([&]() -> std::int64_t {
    // Read before anything is removed, so the later steps work on a fixed set even if removing
    // referrers changes what the conditions match.
    std::vector<Value> ids = values_list("pk");
    if (ids.empty()) return 0;
    for (const auto& [referrer, field] : cascades_to(session_->registry(), root)) {
      // Goes through remove again, so the referrers' own referrers get the same treatment, level
      // by level. Its count is not added to the result.
      QuerySet(*session_, *referrer).filter_in(field->name, ids).remove();
    }
    std::string sql = fmt::format("DELETE FROM {} WHERE id IN ({})", root.table(), placeholder_list(ids.size()));
    return session_->connection().execute(sql, ids).affected;
  });
}

// Lists the subtypes to join. With a restriction, a subtype stays if it is wanted or is an
// ancestor of a wanted one: for A > B > C and a wish for C alone, B stays too, because
// most_specific can reach C only by way of B.
std::vector<const RecordType*> QuerySet::joined_subtypes() const {
  if (!subclasses_) return {};
  std::vector<const RecordType*> out = session_->registry().descendants_of(*type_);
  if (only_subclasses_) {
    std::erase_if(out, [&](const RecordType* descendant) {
      return std::none_of(only_subclasses_->begin(), only_subclasses_->end(),
                          [&](const RecordType* wanted) { return wanted->is_a(*descendant); });
    });
  }
  return out;
}

// Builds the SQL and fills `selection` with the matching column plan; the two belong together and
// are of no use apart.
BatchedStatement QuerySet::select_statement(const std::vector<std::string>& ordering, bool reverse,
                                            std::optional<int> limit, Selection& selection) const {
  // Checked when the statement is built, which for a prepared read is before it is run.
  if (for_update_ && !session_->in_transaction()) {
    throw TransactionManagementError("a locking read (select for update) needs an open transaction; none is open");
  }
  Compiled query = compile(*session_, *type_, conditions_);
  Statement& statement = query.statement;
  selection = select_chain(statement, only_fields_.get());
  // Comes after the conditions, yet its values stand earlier in the text; they are kept in a
  // separate list, which select_params puts first.
  select_subtypes(statement, joined_subtypes(), selection, only_fields_.get(), after_pk_);
  // The order may join tables as well, so the FROM clause is read after it.
  std::string order = order_clause(statement, ordering, reverse);
  return {.sql = "SELECT " + selection.columns + " FROM " + statement.from() + query.where + order +
                 limit_clause(limit) + (for_update_ ? lock_clause(statement) : ""),
          .params = statement.select_params()};
}

std::vector<std::unique_ptr<Record>> QuerySet::run_select(const std::vector<std::string>& ordering, bool reverse,
                                                          std::optional<int> limit) const {
  std::vector<std::unique_ptr<Record>> records;
  each_record(ordering, reverse, limit, [&](const Selection& selection, Row& row) {
    records.push_back(make_record(*session_, selection, row));
    // Hands the record the names it was read with, so that fields left out can be told from fields
    // holding their defaults.
    if (only_fields_) records.back()->read_only(only_fields_);
  });
  return records;
}

// Same query and order as all(), but each record is created under shared ownership from the start.
std::vector<std::shared_ptr<Record>> QuerySet::all_shared() const {
  std::vector<std::string> ordering = ordering_set_ ? ordering_ : default_ordering(*type_);
  std::vector<std::shared_ptr<Record>> records;
  each_record(ordering, false, std::nullopt, [&](const Selection& selection, Row& row) {
    records.push_back(
        make_record(*session_, selection, row, [](const RecordType& type) { return type.make_shared(); }));
    if (only_fields_) records.back()->read_only(only_fields_);
  });
  return records;
}

// Each record is made as its row arrives, so the rows are never all held
// beside the records.
void QuerySet::each_record(const std::vector<std::string>& ordering, bool reverse, std::optional<int> limit,
                           const std::function<void(const Selection&, Row&)>& make) const {
  // Filled by select_statement before the query runs, so the plan is complete when the first row
  // arrives.
  Selection selection;
  BatchedStatement select = select_statement(ordering, reverse, limit, selection);
  session_->connection().execute_each(select.sql, select.params, [&](Row& row) { make(selection, row); });
}

// The prepared form of get(pk). The callback captures the session pointer, the plan and the field
// list, not this QuerySet, which may be gone when the result arrives; the session has to be still
// there.
PreparedRead QuerySet::get_read(std::int64_t pk, std::function<void(std::unique_ptr<Record>)> answer) const {
  Selection selection;
  BatchedStatement select = filter("pk", pk).select_statement({}, false, 1, selection);
  return {.statement = std::move(select),
          .take = [session = session_, selection = std::move(selection), only = only_fields_,
                   answer = std::move(answer)](ResultSet& result) {
            std::unique_ptr<Record> record;
            // With no row `answer` receives a null pointer, where get(pk) would throw.
            if (!result.rows.empty()) {
              record = make_record(*session, selection, result.rows.front());
              if (only) record->read_only(only);
            }
            answer(std::move(record));
          }};
}

// The prepared form of all(), with the same ordering. Here the rows arrive together in one result,
// so the number of records is known beforehand and each is made by emptying its row.
PreparedRead QuerySet::all_read(std::function<void(std::vector<std::unique_ptr<Record>>)> answer) const {
  Selection selection;
  BatchedStatement select =
      select_statement(ordering_set_ ? ordering_ : default_ordering(*type_), false, std::nullopt, selection);
  return {.statement = std::move(select),
          .take = [session = session_, selection = std::move(selection), only = only_fields_,
                   answer = std::move(answer)](ResultSet& result) {
            std::vector<std::unique_ptr<Record>> records;
            records.reserve(result.rows.size());
            for (Row& row : result.rows) {
              records.push_back(make_record(*session, selection, row));
              if (only) records.back()->read_only(only);
            }
            answer(std::move(records));
          }};
}

}  // namespace zkcore::platform
