#include "zkcore_leg/platform/orm/errors.h"

#include <algorithm>

namespace zkcore::platform {
namespace {

// Plain messages come first, then the fields in their order: a plain "a" and field "b" with "c"
// and "d" give "a; b: c; b: d".
std::string summarize(const std::vector<std::string>& messages, const FieldErrors& fields) {
  std::string out;
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += "; ";
    out += part;
  };
  for (const auto& message : messages) append(message);
  for (const auto& [field, field_messages] : fields) {
    for (const auto& message : field_messages) append(field + ": " + message);
  }
  return out;
}

// The linear search keeps fields in the order they were first added, and a later message for a
// known field joins its entry instead of making a second one.
void add_to(FieldErrors& fields, const std::string& field, std::string message) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& entry) { return entry.first == field; });
  if (it == fields.end()) {
    fields.emplace_back(field, std::vector<std::string>{std::move(message)});
  } else {
    it->second.push_back(std::move(message));
  }
}

}  // namespace

ValidationError::ValidationError(std::string message)
    : ValidationError(std::vector<std::string>{std::move(message)}, FieldErrors{}) {}

ValidationError::ValidationError(std::string field, std::string message)
    : ValidationError({}, FieldErrors{{field, {message}}}) {}

// The base class is initialized first, so the summary reads both arguments before they are moved
// into the members.
ValidationError::ValidationError(std::vector<std::string> messages, FieldErrors fields)
    : std::runtime_error(summarize(messages, fields)), messages_(std::move(messages)), fields_(std::move(fields)) {}

std::vector<std::string> ValidationError::messages_for(const std::string& field) const {
  for (const auto& [name, messages] : fields_) {
    if (name == field) return messages;
  }
  return {};
}

void ValidationErrors::add(const std::string& field, std::string message) {
  add_to(fields_, field, std::move(message));
}

void ValidationErrors::add(std::string message) { messages_.push_back(std::move(message)); }

void ValidationErrors::merge(const ValidationError& error) {
  for (const auto& message : error.messages()) add(message);
  for (const auto& [field, messages] : error.fields()) {
    for (const auto& message : messages) add(field, message);
  }
}

bool ValidationErrors::has(const std::string& field) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& entry) { return entry.first == field; });
}

void ValidationErrors::raise_if_any() const {
  if (!empty()) throw ValidationError(messages_, fields_);
}

}  // namespace zkcore::platform
