#pragma once
// A synchronous signal: whoever changes something sends an event, and every
// receiver connected for that event's sender runs at once, in the sending
// thread, in the order of connection. A receiver's error reaches the sender
// (later receivers do not run). A receiver connected without a sender hears
// every sender; one connected for a sender hears only that exact record type
// (matched by identity, not by kind: a subtype is another sender).
//
// Receivers are connected while the host is set up (when a module is
// installed); sending is then safe from several threads at once.
//
// `Event` is any struct with a member `const RecordType* sender`.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zkcore_leg/platform/orm/record_type.h"

namespace zkcore::platform {

template <class Event>
class Signal {
 public:
  using Receiver = std::function<void(const Event&)>;

  explicit Signal(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Connects `receiver` for events sent by `sender`, or by anyone when null.
  void connect(Receiver receiver, const RecordType* sender = nullptr) {
    receivers_.push_back({sender, std::move(receiver)});
  }

  void send(const Event& event) const {
    for (const auto& [sender, receiver] : receivers_) {
      if (sender == nullptr || sender == event.sender) receiver(event);
    }
  }

  // How many receivers hear events of `sender`.
  std::size_t receivers_for(const RecordType* sender) const {
    std::size_t count = 0;
    for (const auto& entry : receivers_) count += entry.first == nullptr || entry.first == sender;
    return count;
  }

 private:
  std::string name_;
  std::vector<std::pair<const RecordType*, Receiver>> receivers_;
};

}  // namespace zkcore::platform
