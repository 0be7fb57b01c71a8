#pragma once
// The errors the record layer and the module raise, one type per kind, so that
// callers (and tests) match exactly the kind they expect. Store errors
// (IntegrityError and friends) live in zkcore_leg/platform/store/errors.h.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zkcore::platform {

// Field name -> messages, in the order the fields were checked.
using FieldErrors = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A record, or a value, failed validation. Carries plain messages (not tied
// to a field), messages by field, or both. `what()` reads "message" for a
// plain error and "field: message; other: message" otherwise.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::string message);
  ValidationError(std::string field, std::string message);
  ValidationError(std::vector<std::string> messages, FieldErrors fields);

  const std::vector<std::string>& messages() const { return messages_; }
  const FieldErrors& fields() const { return fields_; }
  // The messages for `field`, empty when it has none.
  std::vector<std::string> messages_for(const std::string& field) const;

 private:
  std::vector<std::string> messages_;
  FieldErrors fields_;
};

// Collects validation messages and raises one ValidationError holding them all.
class ValidationErrors {
 public:
  void add(const std::string& field, std::string message);
  void add(std::string message);
  void merge(const ValidationError& error);
  bool has(const std::string& field) const;
  bool empty() const { return messages_.empty() && fields_.empty(); }
  void raise_if_any() const;

 private:
  std::vector<std::string> messages_;
  FieldErrors fields_;
};

// An operation that a type does not offer (the base form of something that
// only its subtypes implement).
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A value of the right kind but unusable here.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No record matched a lookup that expects one. Every record type has its own
// `DoesNotExist` deriving from this (and from its parent type's).
class ObjectDoesNotExist : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// More than one record matched a lookup that expects exactly one.
class MultipleObjectsReturned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A delete refused because other records still refer to the record through a
// protecting reference.
class ProtectedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A record type or field name that the registry does not know.
class LookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zkcore::platform
