// Deletes that cascade through references a subtype declares, and deletes
// the store refuses: nothing is left half deleted.

#include <gtest/gtest.h>

#include "support/test_store.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/field.h"
#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/validation.h"
#include "zkcore_leg/platform/store/errors.h"

using namespace zkcore::platform;
using namespace test_support;

namespace {

// X is the target; R, a root type, cascades from X; S, a subtype of P,
// cascades from R; Z, another subtype of P, cascades from X; Y protects X.
struct X : RecordOf<X> {
  // The definitions below hold the record type in a function-local static, so it is built on the
  // first call and each later call returns the same object, whose address stays valid for the
  // registry and for a subtype's parent pointer.
  static const RecordType& record_type();
  std::string name;
};
struct R : RecordOf<R> {
  static const RecordType& record_type();
  // Holds the id of an X, so that X has to be saved first.
  std::int64_t x = 0;
};
struct P : RecordOf<P> {
  static const RecordType& record_type();
  std::string label;
};
struct S : RecordOf<S, P> {
  static const RecordType& record_type();
  std::int64_t r = 0;
};
struct Z : RecordOf<Z, P> {
  static const RecordType& record_type();
  std::int64_t x = 0;
};
struct Y : RecordOf<Y> {
  static const RecordType& record_type();
  // Optional to match the nullable field: a Y without a value refers to no X and so stands in no
  // delete's way.
  std::optional<std::int64_t> x;
};

const RecordType& X::record_type() {
  static const RecordType t =
      define_record_type<X>({.app_label = "cascade",
                             .name = "X",
                             .verbose_name = "x",
                             .fields = {field<&X::name>("name", FieldKind::text, {.max_length = 10})}});
  return t;
}
// The target is given by name, not by pointer, so defining R does not need X's record type; both
// are registered before the tables are made.
const RecordType& R::record_type() {
  static const RecordType t = define_record_type<R>(
      {.app_label = "cascade",
       .name = "R",
       .verbose_name = "r",
       .fields = {field<&R::x>("x", FieldKind::reference, {.to = "X", .on_delete = OnDelete::cascade})}});
  return t;
}
const RecordType& P::record_type() {
  static const RecordType t =
      define_record_type<P>({.app_label = "cascade",
                             .name = "P",
                             .verbose_name = "p",
                             .fields = {field<&P::label>("label", FieldKind::text, {.max_length = 10})}});
  return t;
}
// Asking P for its record type here builds P's first if need be. S declares only its own field,
// and the label it inherits lives in P's row, which is why a stored S counts once in cascade_s and
// once in cascade_p.
const RecordType& S::record_type() {
  static const RecordType t = define_record_type<S>(
      {.app_label = "cascade",
       .name = "S",
       .verbose_name = "s",
       .parent = &P::record_type(),
       .fields = {field<&S::r>("r", FieldKind::reference, {.to = "R", .on_delete = OnDelete::cascade})}});
  return t;
}
const RecordType& Z::record_type() {
  static const RecordType t = define_record_type<Z>(
      {.app_label = "cascade",
       .name = "Z",
       .verbose_name = "z",
       .parent = &P::record_type(),
       .fields = {field<&Z::x>("x", FieldKind::reference, {.to = "X", .on_delete = OnDelete::cascade})}});
  return t;
}
const RecordType& Y::record_type() {
  static const RecordType t = define_record_type<Y>(
      {.app_label = "cascade",
       .name = "Y",
       .verbose_name = "y",
       .fields = {field<&Y::x>("x", FieldKind::reference, {.null = true, .to = "X", .on_delete = OnDelete::protect})}});
  return t;
}

// Gives each test a store with the six tables made and empty, and one session on it. Tests save
// records through that session and then count rows table by table, which shows parent rows left
// without their subtype row.
class CascadeTest : public StoreTest {
 protected:
  // The base goes first because url() is needed for the host. A skip or fatal failure there
  // returns only from the base's SetUp, so it is checked here before the store is used. All types
  // are registered before migrate() runs.
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host_ = std::make_unique<Host>(HostOptions{url()});
    for (const RecordType* t : {&X::record_type(), &R::record_type(), &P::record_type(), &S::record_type(),
                                &Z::record_type(), &Y::record_type()})
      host_->registry().add(*t);
    session_ = std::make_unique<Session>(*host_, zkcore::platform::SessionPurpose::migration);
    migrate(*session_);
  }
  // Reverse order of SetUp: the session was built on the host, and the host on the store. After an
  // early return from SetUp both pointers are null and reset() does nothing.
  void TearDown() override {
    session_.reset();
    host_.reset();
    StoreTest::TearDown();
  }
  // Plain SQL, so nothing in the record layer can hide a row. COUNT(*) gives one row even for an
  // empty table, so rows[0][0] exists. The table name is pasted into the statement, so pass
  // literals only.
  std::int64_t count(const char* table) {
    return as_int(session_->connection().execute(std::string("SELECT COUNT(*) FROM ") + table).rows[0][0]);
  }
  std::unique_ptr<Host> host_;
  std::unique_ptr<Session> session_;
};

// Deleting X cascades to R, whose referrer S is a subtype: S goes whole,
// its parent P row with it.
TEST_F(CascadeTest, CascadeThroughARootTypeReachesASubtypeWhole) {
  // Each record is saved before the next one is built, since the id that the next one refers to is
  // dereferenced and is there only after the save.
  auto x = create<X>(*session_);
  x->name = "x";
  save_record(*x);
  auto r = create<R>(*session_);
  r->x = *x->id;
  save_record(*r);
  auto s = create<S>(*session_);
  s->label = "s";
  s->r = *r->id;
  save_record(*s);
  EXPECT_TRUE(delete_record(*x));
  EXPECT_EQ(count("cascade_s"), 0);
  EXPECT_EQ(count("cascade_p"), 0) << "the parent row of the deleted subtype";
}

// A delete that cascades through a subtype runs several statements: when the
// store refuses the last one, the referrers deleted before it come back.
TEST_F(CascadeTest, RefusedDeleteKeepsTheReferrers) {
  // Z and Y both refer to the same X: Z's rows would go with it, while Y's protect reference makes
  // the store refuse. One row was saved per table, so a count of 0 for cascade_z or cascade_p
  // would mean a half-done delete.
  auto x = create<X>(*session_);
  x->name = "x";
  save_record(*x);
  auto z = create<Z>(*session_);
  z->label = "z";
  z->x = *x->id;
  save_record(*z);
  auto y = create<Y>(*session_);
  y->x = *x->id;
  save_record(*y);
  EXPECT_THROW(QuerySet(*session_, X::record_type()).filter("pk", *x->id).remove(), IntegrityError);
  EXPECT_EQ(count("cascade_x"), 1);
  EXPECT_EQ(count("cascade_z"), 1) << "a referrer of a refused delete";
  EXPECT_EQ(count("cascade_p"), 1);
}

}  // namespace
