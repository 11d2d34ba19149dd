#pragma once

#include "Cryptoki.h"

// How a watcher's calls into its library, other than its wait for a slot event, meet the exit's
// finalisation of that library: the exit finalises it only while no such call is in progress.
class LibraryCalls {
public:
    virtual ~LibraryCalls() = default;
    // Before such a call: false once the process is exiting, and then the call is not made.
    virtual bool enter() = 0;
    // After the call that enter admitted.
    virtual void leave() = 0;
};

// Body of a registered token's slot-event thread: waits for the library's slot events
// without holding tokenMapLock; when the key is gone, finalises and unloads its library and
// erases the entry that this library registered, and no other. It ends without a further call
// once calls refuses one.
void watchSlotEvents(CK_FUNCTION_LIST* functions, LibraryCalls& calls);
