#pragma once
// A fresh store with the sample record types migrated, a host over it and a
// session, for the record layer's tests.

#include <memory>

#include "support/sample_records.h"
#include "support/test_store.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/session.h"

namespace test_support {

class SampleStoreTest : public StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  zkcore::platform::Host& host() { return *host_; }
  zkcore::platform::Session& session() { return *session_; }
  // A second session on the same store, as another request would have.
  std::unique_ptr<zkcore::platform::Session> other_session() {
    return std::make_unique<zkcore::platform::Session>(*host_);
  }

  // A stored owner, and a new (unsaved) sample that refers to it.
  std::shared_ptr<Owner> stored_owner(const std::string& name = "owner");
  std::unique_ptr<Sample> new_sample(const Owner& owner);

 private:
  std::unique_ptr<zkcore::platform::Host> host_;
  std::unique_ptr<zkcore::platform::Session> session_;
};

}  // namespace test_support
