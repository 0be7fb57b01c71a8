#pragma once
// Registers the surrounding records of the server, the records the leg
// module reads, with a host.

#include "platform/host.h"

namespace platform {

// Adds, parents and reference targets first: User, the recorded
// configuration type, nodes, spaces, provider profiles and providers, bonds,
// the global settings, interfaces and the legacy leg records. Adding them
// again does nothing. Call before the host's first session migrates or reads.
void install_surrounding_records(Host& host);

}  // namespace platform
