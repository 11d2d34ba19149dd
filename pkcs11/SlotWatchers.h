#pragma once

#include "Cryptoki.h"

#include <cstddef>

// Starts the slot-event thread of a library just registered; the caller holds tokenMapLock.
// A thread that cannot be started throws as std::thread does and leaves nothing behind.
// No watcher is left running: one that has ended is joined at the next start, and the others
// when the process exits. The exit finalises each registered library as soon as no watcher is
// inside one of its calls (other than its wait for a slot event), which ends a wait, and gives
// that library's watchers a while to end; a library still in a call after a while is not
// finalised. A watcher still inside its library then is left behind, touching nothing that the
// exit frees.
void startSlotWatcher(CK_FUNCTION_LIST* functions);

// Tells that a library was loaded anew, not loaded in the process before: the next watcher start
// registers the exit handler again, so that it runs before that library's own exit teardown.
void tokenLibraryLoaded();

// How many times the exit handler was registered.
std::size_t slotWatcherExitHandlers();

// The watchers whose thread has not ended yet.
std::size_t slotWatchersRunning();
