#pragma once
// Record types used only by the record layer's tests: one field of every kind
// and option, a reference target, and a two-level subtype chain.

#include <optional>
#include <string>

#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/prefetch.h"
#include "zkcore_leg/platform/orm/record.h"
#include "zkcore_leg/platform/orm/ref.h"
#include "zkcore_leg/platform/records/config_save.h"

namespace test_support {

using zkcore::platform::RecordOf;
using zkcore::platform::RecordType;
using zkcore::platform::Ref;

class Sample;

// A reference target; `Sample.owner` protects it, `Sample.group` cascades.
// Its samples are a reverse accessor that can be prefetched.
class Owner : public RecordOf<Owner> {
 public:
  static const RecordType& record_type();
  std::string name;
  zkcore::platform::Prefetched<Sample> samples;
};

class Group : public RecordOf<Group> {
 public:
  static const RecordType& record_type();
  std::string name;
};

class Sample : public RecordOf<Sample> {
 public:
  static const RecordType& record_type();
  std::string code;                                 // text, max 8, choices, unique
  std::string note;                                 // text, max 20, blank allowed
  std::optional<std::string> serial;                // nullable text, "" is no value, unique, Luhn-like validator
  std::string body;                                 // long text
  bool flag = false;                                // boolean
  std::optional<bool> maybe;                        // nullable boolean
  std::int64_t count = 0;                           // integer, 1 to 100
  std::int64_t priority = 0;                        // positive integer
  std::optional<std::int64_t> mtu;                  // positive small integer, null/blank, 576 to 1500
  std::int64_t big = 0;                             // 64-bit integer
  double ratio = 0;                                 // float, 0 to 99
  std::optional<zkcore::platform::Timestamp> seen;  // timestamp
  std::optional<std::string> address;               // IP address without prefix
  std::optional<std::string> network;               // IP address with prefix
  std::optional<std::string> doc;                   // JSON (not null in the store)
  zkcore::platform::TextArray tags;                 // text array, elements at most 4 characters
  Ref<Owner> owner;                                 // reference, protect
  Ref<Group> group;                                 // nullable reference, cascade
  std::int64_t slot = 0;                            // with `count`: a unique pair
};

class Base : public RecordOf<Base> {
 public:
  static const RecordType& record_type();
  std::string label;
};

class Middle : public RecordOf<Middle, Base> {
 public:
  static const RecordType& record_type();
  std::int64_t level = 0;
};

class Leaf : public RecordOf<Leaf, Middle> {
 public:
  static const RecordType& record_type();
  std::string colour;
};

// A record whose configuration is pushed: its documents name its id, name
// and port, then version 1 the computed "type" and version 2 "mode".
class Widget : public RecordOf<Widget, zkcore::platform::ConfigSaveMixin> {
 public:
  static const RecordType& record_type();
  std::vector<std::string> get_config_update_fields() const override { return {"id", "name", "port"}; }
  std::vector<std::string> config_update_fields() const override { return {"type"}; }
  std::vector<std::string> config_update_fields_v2() const override { return {"mode"}; }

  std::string name;
  std::int64_t port = 0;
  std::string mode = "active";
  std::string type_text = "widget";  // not stored: what the computed "type" answers

 protected:
  std::optional<nlohmann::ordered_json> config_attribute(const std::string& name) const override;
};

// How many times the default function of Sample's `count` has run in this
// process.
int sample_count_defaults_computed();

// Registers every sample type with `host`, with the user and recorded
// configuration types the widget needs.
void register_samples(zkcore::platform::Host& host);

}  // namespace test_support
