#pragma once

#include "Cryptoki.h"

// Starts the slot-event thread of a library just registered; the caller holds tokenMapLock.
// No watcher is left running: one that has ended is joined at the next start, and the others
// when the process exits, after every registered library was finalised (which ends a wait for a
// slot event), so that no watcher is inside a library while the process tears it down.
void startSlotWatcher(CK_FUNCTION_LIST* functions);
