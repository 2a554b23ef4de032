/*
 * Installs two lookup functions in one call, object names first, event names second.
 */
#include "mission/startup/nameTables.h"

#include "framework/fdir/events/EventNameTables.h"
#include "mission/startup/eventNames.h"
#include "mission/startup/objectNames.h"

void installNameTables() { eventnames::install(objectIdName, eventIdName); }
