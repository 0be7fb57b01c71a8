#pragma once
// The library as a program uses it, in one include: a host on a store
// (platform/host/host.h) with the modules installed (modules.h), the store
// created (migrate, platform/orm/schema.h) and records loaded from a fixture
// (platform/orm/fixtures.h), a session (platform/orm/session.h), and the
// operations legctl performs: a leg created or changed with the validated
// save (leg_save.h), a node's report stored (status_report.h), a leg found
// by id (lookups.h) and its document (leg_document.h). A leg's live state
// is on the leg itself (zkcore_leg/leg/leg.h). The README's "first
// program" is written against this header.

#include "zkcore_leg/app/input_error.h"
#include "zkcore_leg/app/leg_document.h"
#include "zkcore_leg/app/leg_save.h"
#include "zkcore_leg/app/lookups.h"
#include "zkcore_leg/app/modules.h"
#include "zkcore_leg/app/status_report.h"
#include "zkcore_leg/leg/leg.h"
#include "zkcore_leg/platform/host/host.h"
#include "zkcore_leg/platform/orm/errors.h"
#include "zkcore_leg/platform/orm/fixtures.h"
#include "zkcore_leg/platform/orm/schema.h"
#include "zkcore_leg/platform/orm/session.h"
#include "zkcore_leg/platform/records/bond.h"
#include "zkcore_leg/version.h"
