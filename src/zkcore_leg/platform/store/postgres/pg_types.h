#pragma once
// The OIDs of the built-in PostgreSQL types the driver binds or decodes.
// They are fixed in the server's catalog; libpq does not export them.

#include <postgres_ext.h>

namespace zkcore::platform::postgres::type_oid {

inline constexpr Oid unknown = 0;  // lets the server infer the type from the context
inline constexpr Oid boolean = 16;
inline constexpr Oid int8 = 20;
inline constexpr Oid int2 = 21;
inline constexpr Oid int4 = 23;
inline constexpr Oid oid = 26;
inline constexpr Oid float4 = 700;
inline constexpr Oid float8 = 701;
inline constexpr Oid text_array = 1009;
inline constexpr Oid varchar_array = 1015;
inline constexpr Oid timestamp = 1114;
inline constexpr Oid timestamptz = 1184;
inline constexpr Oid numeric = 1700;

}  // namespace zkcore::platform::postgres::type_oid
