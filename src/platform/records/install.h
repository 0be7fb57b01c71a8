#pragma once
// Registers the surrounding records of the server, the records the leg
// module reads, with a host: those the leg records refer to, and those that
// refer to the leg records.

#include "platform/host.h"

namespace platform {

// Adds, parents and reference targets first: User, the recorded
// configuration type, nodes, spaces, provider profiles and providers, bonds,
// the global settings, interfaces and the legacy leg records; not the records
// that refer to legs (install_leg_surroundings). Adding them again does
// nothing. Call before the host's first session migrates or reads.
void install_surrounding_records(Host& host);

// Adds the records that refer to legs: the addressing types (base first) and
// the speed test's tuner facades. They name their targets, "zkcore.Leg" and
// "zkcore.InterfaceLeg", by registry name, so the leg module calls this from
// its own install, after install_surrounding_records and after registering
// its leg types; a host without them cannot migrate these records (a
// LookupError naming the missing target). Adding them again does nothing.
void install_leg_surroundings(Host& host);

}  // namespace platform
