#pragma once

#include "Cryptoki.h"

#include <cstddef>

// Starts the slot-event thread of a library just registered; the caller holds tokenMapLock.
// A thread that cannot be started throws as std::thread does and leaves nothing behind.
// No watcher is left running: one that has ended is joined at the next start, and the others
// when the process exits. The exit first lets every watcher's call in progress end (other than
// its wait for a slot event), then finalises each registered library that none is inside,
// which ends a wait, and waits a while for the watchers; one still inside its library then is
// left behind, touching nothing that the exit frees.
void startSlotWatcher(CK_FUNCTION_LIST* functions);

// The watchers whose thread has not ended yet.
std::size_t slotWatchersRunning();
