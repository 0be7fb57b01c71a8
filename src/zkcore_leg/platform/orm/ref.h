#pragma once
// A reference field's member: the id of the target record, and the target
// itself once it has been read (cached for the life of the holding record).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zkcore_leg/platform/orm/member_codec.h"
#include "zkcore_leg/platform/orm/record.h"

namespace platform {

template <class T>
class Ref {
 public:
  Ref() = default;

  std::optional<std::int64_t> id() const { return id_; }
  bool has_value() const { return id_.has_value(); }

  // Points the reference at `id`, forgetting any cached target.
  void set_id(std::optional<std::int64_t> id) {
    id_ = id;
    cached_.reset();
  }
  // Points the reference at a stored record, keeping it as the cached target.
  void set(std::shared_ptr<T> target) {
    id_ = target->id;
    cached_ = std::move(target);
  }

  // The target, read through `session` at the first call. Throws
  // T::DoesNotExist when the reference holds no id or the record is gone.
  T& get(Session& session) const {
    if (!cached_) {
      if (!id_) throw typename T::DoesNotExist(T::record_type().name + " reference holds no value");
      cached_.reset(static_cast<T*>(load_record(session, T::record_type(), *id_).release()));
    }
    return *cached_;
  }

 private:
  std::optional<std::int64_t> id_;
  mutable std::shared_ptr<T> cached_;
};

template <class T>
struct MemberCodec<Ref<T>> {
  static Value to_value(const Ref<T>& m) { return m.id() ? Value{*m.id()} : Value{}; }
  static void from_value(Ref<T>& m, const Value& v) {
    m.set_id(is_null(v) ? std::nullopt : std::optional<std::int64_t>(as_int(v)));
  }
};
template <class T>
inline constexpr bool accepts_null<Ref<T>> = true;

}  // namespace platform
