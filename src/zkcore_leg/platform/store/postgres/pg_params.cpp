/*
 * Turns each Value into a type OID, a text and a null flag, held in three vectors that share the
 * parameter's index. encode chooses the form by visiting the variant, and pointers() later exposes
 * the stored texts as C strings. A rejected value throws before any of the set is returned.
 */
#include "zkcore_leg/platform/store/postgres/pg_params.h"

#include <fmt/format.h>

#include <cmath>

#include "zkcore_leg/platform/store/errors.h"
#include "zkcore_leg/platform/store/postgres/pg_array.h"
#include "zkcore_leg/platform/store/postgres/pg_types.h"

namespace zkcore::platform::postgres {
namespace {

struct Encoded {
  Oid type;
  std::string text;
};

std::string text_without_nul(const std::string& text, std::size_t position) {
  // Parameters go out as C strings, which end at the first NUL: "a", NUL, "b" would arrive as "a"
  // without an error.
  if (text.find('\0') != std::string::npos) {
    throw StoreError(fmt::format("parameter ${} is text holding a NUL byte, which PostgreSQL cannot store", position));
  }
  return text;
}

Encoded encode(const Value& value, std::size_t position) {
  struct Visitor {
    std::size_t position;
    // A null encodes just like an empty string, unknown type and no text; the null flag alone
    // tells them apart.
    Encoded operator()(std::monostate) const { return {type_oid::unknown, {}}; }
    Encoded operator()(bool b) const { return {type_oid::boolean, b ? "t" : "f"}; }
    Encoded operator()(std::int64_t i) const { return {type_oid::int8, std::to_string(i)}; }
    Encoded operator()(double d) const {
      if (!std::isfinite(d))
        throw StoreError(fmt::format("parameter ${} is a non-finite number, which the store does not keep", position));
      // fmt writes the shortest text that reads back as the same double, so 0.1 goes out as "0.1".
      return {type_oid::float8, fmt::format("{}", d)};
    }
    Encoded operator()(const std::string& s) const { return {type_oid::unknown, text_without_nul(s, position)}; }
    Encoded operator()(Timestamp t) const { return {type_oid::timestamptz, format_timestamp(t)}; }
    Encoded operator()(const TextArray& a) const {
      try {
        return {type_oid::text_array, format_array_literal(a)};
      } catch (const StoreError& e) {
        // The array encoder does not know the parameter's position, so it is put in front here.
        throw StoreError(fmt::format("parameter ${}: {}", position, e.what()));
      }
    }
  };
  return std::visit(Visitor{position}, value);
}

}  // namespace

std::vector<const char*> EncodedParams::pointers() const {
  std::vector<const char*> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(nulls[i] ? nullptr : texts[i].c_str());
  return out;
}

EncodedParams encode_params(std::span<const Value> params) {
  EncodedParams out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Positions count from 1 as in SQL: params[0] is reported as $1.
    Encoded encoded = encode(params[i], i + 1);
    out.types.push_back(encoded.type);
    out.texts.push_back(std::move(encoded.text));
    out.nulls.push_back(is_null(params[i]));
  }
  return out;
}

}  // namespace zkcore::platform::postgres
