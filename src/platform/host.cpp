#include "platform/host.h"

namespace platform {

Host::Host(HostOptions options) : options_(std::move(options)) {}

std::unique_ptr<Connection> Host::open_connection() const { return connect(options_.store_url, options_.connect); }

}  // namespace platform
