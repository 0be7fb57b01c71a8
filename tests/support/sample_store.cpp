/*
 * Gives each test a migrated store of sample records, with a host and a session over it. SetUp
 * builds them in that order, and the two helpers then make records through that session.
 */
#include "support/sample_store.h"

#include "zkcore_leg/platform/orm/persistence.h"
#include "zkcore_leg/platform/orm/schema.h"

namespace test_support {

void SampleStoreTest::SetUp() {
  StoreTest::SetUp();
  // A skip in the base SetUp leaves no store for url() to read.
  if (IsSkipped() || HasFatalFailure()) return;
  host_ = std::make_unique<zkcore::platform::Host>(zkcore::platform::HostOptions{url()});
  register_samples(*host_);
  session_ = std::make_unique<zkcore::platform::Session>(*host_, zkcore::platform::SessionPurpose::migration);
  zkcore::platform::migrate(*session_);
}

void SampleStoreTest::TearDown() {
  // The session was built on the host, so it goes first.
  session_.reset();
  host_.reset();
  StoreTest::TearDown();
}

std::shared_ptr<Owner> SampleStoreTest::stored_owner(const std::string& name) {
  std::shared_ptr<Owner> owner = zkcore::platform::create<Owner>(session());
  owner->name = name;
  zkcore::platform::save_record(*owner);
  return owner;
}

std::unique_ptr<Sample> SampleStoreTest::new_sample(const Owner& owner) {
  auto sample = zkcore::platform::create<Sample>(session());
  sample->owner.set_id(owner.id);
  return sample;
}

}  // namespace test_support
