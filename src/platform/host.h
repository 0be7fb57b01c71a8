#pragma once
// The host: one per process. Holds what every request shares: the store URL
// and connection options, and the registry of record types. Thread-safe once
// set up (modules register their types before requests start).

#include <memory>
#include <string>

#include "platform/orm/registry.h"
#include "platform/store/connection.h"

namespace platform {

struct HostOptions {
  std::string store_url;
  ConnectOptions connect = {};
};

class Host {
 public:
  explicit Host(HostOptions options);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& store_url() const { return options_.store_url; }
  Registry& registry() { return registry_; }
  const Registry& registry() const { return registry_; }

  // A new connection to the host's store.
  std::unique_ptr<Connection> open_connection() const;

 private:
  HostOptions options_;
  Registry registry_;
};

}  // namespace platform
