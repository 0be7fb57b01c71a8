#pragma once
// A reference field's member: the id of the target record, and the target
// itself once it is known.
//
// A Ref never dangles: the target it holds is kept alive, one way or the
// other. Either the Ref shares ownership of it (`set`, or the record `get`
// read), or, for a reference back to a record that owns the holder of the
// Ref (a leg's report pointing at its leg), the Ref watches it without
// owning it (`set_weak`), since owning it would make a cycle that is never
// freed; once the last owner lets go, `get` reads the record again. A copy
// of a Ref holds its target the same way. Not thread-safe, like the records
// that hold it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zkcore_leg/platform/orm/member_codec.h"
#include "zkcore_leg/platform/orm/record.h"

namespace zkcore::platform {

template <class T>
class Ref {
 public:
  Ref() = default;

  std::optional<std::int64_t> id() const { return id_; }
  bool has_value() const { return id_.has_value(); }

  // Points the reference at `id`, forgetting any known target.
  void set_id(std::optional<std::int64_t> id) {
    id_ = id;
    owned_.reset();
    watched_.reset();
  }
  // Points the reference at a stored record, sharing ownership of it.
  void set(std::shared_ptr<T> target) {
    id_ = target->id;
    owned_ = std::move(target);
    watched_.reset();
  }
  // Points the reference at a stored record without owning it: for a record
  // that owns the holder of this reference. `get` answers it while someone
  // owns it, and reads it anew afterwards.
  void set_weak(const std::shared_ptr<T>& target) {
    id_ = target->id;
    owned_.reset();
    watched_ = target;
  }

  // Keeps `target` as the target when none is known yet and it is the
  // record the reference points at; for a caller that has just read it.
  void offer(std::shared_ptr<T> target) const {
    if (!target || target->id != id_ || owned_ || !watched_.expired()) return;
    owned_ = std::move(target);
  }

  // The target: the one known, else read through `session` and kept.
  // Throws T::DoesNotExist when the reference holds no id or the record is
  // gone. The record returned stays valid until the reference is pointed
  // elsewhere and, when it is watched, while its owners keep it.
  T& get(Session& session) const {
    if (owned_) return *owned_;
    if (std::shared_ptr<T> watched = watched_.lock()) return *watched;
    if (!id_) throw typename T::DoesNotExist(T::record_type().name + " reference holds no value");
    owned_ = record_cast<T>(load_record(session, T::record_type(), *id_));
    return *owned_;
  }

 private:
  std::optional<std::int64_t> id_;
  mutable std::shared_ptr<T> owned_;
  std::weak_ptr<T> watched_;
};

template <class T>
struct MemberCodec<Ref<T>> {
  static Value to_value(const Ref<T>& m) { return m.id() ? Value{*m.id()} : Value{}; }
  static void from_value(Ref<T>& m, const Value& v) {
    m.set_id(is_null(v) ? std::nullopt : std::optional<std::int64_t>(as_int(v)));
  }
  static void offer_target(const Ref<T>& m, std::shared_ptr<Record> target) {
    m.offer(std::dynamic_pointer_cast<T>(std::move(target)));
  }
};
template <class T>
inline constexpr bool accepts_null<Ref<T>> = true;

}  // namespace zkcore::platform
