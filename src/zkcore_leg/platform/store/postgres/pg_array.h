#pragma once
// The text form of a one-dimensional PostgreSQL text[] ("{a,"b c",""}"), as
// sent for a TextArray parameter and as the server sends text[] and
// varchar[] columns.

#include <string>
#include <string_view>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform::postgres {

// Quotes every element, escaping '"' and '\' with a backslash; an empty
// array is "{}". Throws StoreError for an element holding a NUL byte, which
// PostgreSQL text cannot store.
std::string format_array_literal(const TextArray& elements);

// Reads quoted elements (with backslash escapes) and unquoted ones. Throws
// StoreError for a NULL element (a TextArray never holds one), a nested
// array, explicit bounds ("[0:1]={...}") or malformed text.
TextArray parse_array_literal(std::string_view literal);

}  // namespace zkcore::platform::postgres
