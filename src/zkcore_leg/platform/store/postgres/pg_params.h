#pragma once
// Statement parameters as sent to PostgreSQL: every value in text format with
// an explicit type, so that an integer is never inferred as a 32-bit one.
// Text goes as "unknown" so that the server coerces it to the column's type
// (inet, jsonb, text[], timestamptz...).

#include <postgres_ext.h>

#include <span>
#include <string>
#include <vector>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform::postgres {

struct EncodedParams {
  std::vector<Oid> types;
  std::vector<std::string> texts;  // the text sent for each parameter; empty for a null
  std::vector<bool> nulls;

  // The values for PQexecParams: texts[i].c_str(), or nullptr for a null.
  // Valid while this object is neither changed nor destroyed.
  std::vector<const char*> pointers() const;
};

// Throws StoreError, naming the parameter by its position but never its
// value, for a value PostgreSQL cannot take alike with SQLite: a non-finite
// float, or text holding a NUL byte.
EncodedParams encode_params(std::span<const Value> params);

}  // namespace zkcore::platform::postgres
