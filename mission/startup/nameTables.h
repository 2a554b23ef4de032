#pragma once

// Hands the object and event name tables to the event manager's printout. Start-up calls it
// before the first event can be raised.
void installNameTables();
