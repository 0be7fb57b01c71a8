#pragma once
// Conversions between a record's C++ members and store Values, used by the
// field accessors. Supported member types: std::string, bool, std::int64_t,
// double, Timestamp, TextArray, Ref<T>, and std::optional of the scalar ones
// (no value <-> the stored null). A value passed as an rvalue has its text or
// array moved into the member instead of copied.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "zkcore_leg/platform/store/value.h"

namespace zkcore::platform {

class Record;

template <class M>
struct MemberCodec;

template <>
struct MemberCodec<std::string> {
  static Value to_value(const std::string& m) { return m; }
  static void from_value(std::string& m, const Value& v) { m = as_text(v); }
  static void from_value(std::string& m, Value&& v) {
    if (auto* text = std::get_if<std::string>(&v)) {
      m = std::move(*text);
    } else {
      m = as_text(v);
    }
  }
};
template <>
struct MemberCodec<bool> {
  static Value to_value(bool m) { return m; }
  static void from_value(bool& m, const Value& v) { m = as_bool(v); }
};
template <>
struct MemberCodec<std::int64_t> {
  static Value to_value(std::int64_t m) { return m; }
  static void from_value(std::int64_t& m, const Value& v) { m = as_int(v); }
};
template <>
struct MemberCodec<double> {
  static Value to_value(double m) { return m; }
  static void from_value(double& m, const Value& v) { m = as_double(v); }
};
template <>
struct MemberCodec<Timestamp> {
  static Value to_value(Timestamp m) { return m; }
  static void from_value(Timestamp& m, const Value& v) { m = as_timestamp(v); }
};
template <>
struct MemberCodec<TextArray> {
  static Value to_value(const TextArray& m) { return m; }
  static void from_value(TextArray& m, const Value& v) { m = as_text_array(v); }
  static void from_value(TextArray& m, Value&& v) {
    if (auto* array = std::get_if<TextArray>(&v)) {
      m = std::move(*array);
    } else {
      m = as_text_array(v);
    }
  }
};
template <class T>
struct MemberCodec<std::optional<T>> {
  static Value to_value(const std::optional<T>& m) { return m ? MemberCodec<T>::to_value(*m) : Value{}; }
  static void from_value(std::optional<T>& m, const Value& v) { from_value(m, Value(v)); }
  static void from_value(std::optional<T>& m, Value&& v) {
    if (is_null(v)) {
      m.reset();
    } else {
      T inner{};
      MemberCodec<T>::from_value(inner, std::move(v));
      m = std::move(inner);
    }
  }
};

// Whether a member type can hold the stored null.
template <class M>
inline constexpr bool accepts_null = false;
template <class T>
inline constexpr bool accepts_null<std::optional<T>> = true;

// Reads and writes one member of a record class through its member pointer.
// A member that cannot hold no value refuses the null value.
template <auto Member>
struct MemberAccess;

template <class R, class M, M R::*Member>
struct MemberAccess<Member> {
  static Value get(const Record& record) { return MemberCodec<M>::to_value(static_cast<const R&>(record).*Member); }
  static void set(Record& record, Value value) {
    if (!accepts_null<M> && is_null(value)) throw std::invalid_argument("this field cannot hold no value");
    MemberCodec<M>::from_value(static_cast<R&>(record).*Member, std::move(value));
  }
  // For a reference member: hands it its target record, just read (see
  // Ref::offer); null for any other member.
  static constexpr void (*offer_target)(const Record&, std::shared_ptr<Record>) = [] {
    if constexpr (requires { &MemberCodec<M>::offer_target; }) {
      return +[](const Record& record, std::shared_ptr<Record> target) {
        MemberCodec<M>::offer_target(static_cast<const R&>(record).*Member, std::move(target));
      };
    } else {
      return static_cast<void (*)(const Record&, std::shared_ptr<Record>)>(nullptr);
    }
  }();
};

}  // namespace zkcore::platform
