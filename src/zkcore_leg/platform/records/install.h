#pragma once
// Registers the surrounding records of the server, the records the leg
// module reads, with a registry: those the leg records refer to, and those that
// refer to the leg records.

#include "zkcore_leg/platform/orm/registry.h"

namespace zkcore::platform {

// Adds, parents and reference targets first: User, the recorded
// configuration type, nodes, spaces, provider profiles and providers, bonds,
// the global settings, interfaces and the legacy leg records; not the records
// that refer to legs (see below). Adding them again does nothing. Call
// before the first session on the registry migrates or reads.
void install_surrounding_records(Registry& registry);

// The records that refer to leg records name their targets by registry name,
// so the leg module adds them from its own install, after its leg types: a
// registry without the target cannot migrate them (a LookupError naming it).
// Adding them again does nothing.

// The speed test's tuner facades, which refer to "zkcore.Leg".
void install_tuner_records(Registry& registry);

// The addressing types (base first), which refer to "zkcore.InterfaceLeg".
void install_addressing_records(Registry& registry);

}  // namespace zkcore::platform
