#include "zkcore_leg/app/report_upsert.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>

#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/orm/sql_text.h"
#include "zkcore_leg/platform/orm/store_codec.h"
#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::app {
namespace {

using zkcore::leg::LegStatus;
using zkcore::platform::Value;

// Both stores bind at least this many values in one statement (SQLite
// 32766, PostgreSQL 65535).
constexpr std::size_t kMaxBoundValues = 30000;

std::vector<std::string> columns_of(const zkcore::platform::RecordType& table) {
  std::vector<std::string> out;
  for (const zkcore::platform::Field& field : table.fields) out.push_back(field.column());
  return out;
}

std::string assignments_from_excluded(const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) out.push_back(column + " = excluded." + column);
  return zkcore::platform::join(out);
}

// "(?, ?), (?, ?)" for `rows` rows of `width` values.
std::string rows_of_placeholders(std::size_t rows, std::size_t width) {
  std::string row = "(" + zkcore::platform::placeholder_list(width) + ")";
  return zkcore::platform::join(std::vector<std::string>(rows, row));
}

template <class F>
void in_chunks(std::size_t count, std::size_t width, F&& write) {
  std::size_t per_statement = std::max<std::size_t>(1, kMaxBoundValues / std::max<std::size_t>(1, width));
  for (std::size_t start = 0; start < count; start += per_statement) {
    write(start, std::min(count, start + per_statement));
  }
}

// The base table: upserted on (reporter, leg); the ids come back by leg.
void upsert_base(zkcore::platform::Session& session, const std::vector<LegStatus*>& reports) {
  const zkcore::platform::RecordType& base = LegStatus::record_type();
  std::vector<std::string> columns = columns_of(base);
  in_chunks(reports.size(), columns.size(), [&](std::size_t begin, std::size_t end) {
    std::vector<Value> values;
    values.reserve((end - begin) * columns.size());
    for (std::size_t i = begin; i < end; ++i) {
      for (const zkcore::platform::Field& field : base.fields)
        values.push_back(zkcore::platform::to_store(field, field.get(*reports[i])));
    }
    std::string sql = fmt::format(
        "INSERT INTO {} ({}) VALUES {} ON CONFLICT (reporter_id, leg_id) DO UPDATE SET {} RETURNING id, leg_id",
        base.table(), zkcore::platform::join(columns), rows_of_placeholders(end - begin, columns.size()),
        assignments_from_excluded(columns));
    zkcore::platform::ResultSet result = session.connection().execute(sql, values);
    std::map<std::int64_t, std::int64_t> ids;
    for (const zkcore::platform::Row& row : result.rows)
      ids[zkcore::platform::as_int(row.at(1))] = zkcore::platform::as_int(row.at(0));
    for (std::size_t i = begin; i < end; ++i) reports[i]->id = ids.at(*reports[i]->leg.id());
  });
}

// A subtype's table: upserted on the id its base row has.
void upsert_subtype(zkcore::platform::Session& session, const zkcore::platform::RecordType& table,
                    const std::vector<LegStatus*>& reports) {
  std::vector<std::string> columns = columns_of(table);
  columns.insert(columns.begin(), "id");
  in_chunks(reports.size(), columns.size(), [&](std::size_t begin, std::size_t end) {
    std::vector<Value> values;
    for (std::size_t i = begin; i < end; ++i) {
      values.emplace_back(*reports[i]->id);
      for (const zkcore::platform::Field& field : table.fields)
        values.push_back(zkcore::platform::to_store(field, field.get(*reports[i])));
    }
    std::string conflict = table.fields.empty() ? "DO NOTHING"
                                                : "DO UPDATE SET " + assignments_from_excluded(std::vector<std::string>(
                                                                         columns.begin() + 1, columns.end()));
    session.connection().execute(
        fmt::format("INSERT INTO {} ({}) VALUES {} ON CONFLICT (id) {}", table.table(), zkcore::platform::join(columns),
                    rows_of_placeholders(end - begin, columns.size()), conflict),
        values);
  });
}

}  // namespace

void upsert_reports(zkcore::platform::Session& session, const std::vector<LegStatus*>& reports) {
  if (reports.empty()) return;
  if (!session.in_transaction())
    throw zkcore::platform::TransactionManagementError("upsert_reports needs a transaction");
  // The subtype tables below the base, each with the reports whose chain
  // holds it. A table without columns of its own has nothing to change in
  // a stored report's row (a report read with its subtype has that row), so
  // it is written only when it gets a new report.
  std::map<const zkcore::platform::RecordType*, std::vector<LegStatus*>> by_table;
  std::vector<const zkcore::platform::RecordType*> order;
  for (LegStatus* report : reports) {
    for (const zkcore::platform::RecordType* table : report->type().chain()) {
      if (table->parent == nullptr || (table->fields.empty() && report->id)) continue;
      auto& rows = by_table[table];
      if (rows.empty()) order.push_back(table);
      rows.push_back(report);
    }
  }
  upsert_base(session, reports);
  for (const zkcore::platform::RecordType* table : order) upsert_subtype(session, *table, by_table.at(table));
}

}  // namespace zkcore::app
