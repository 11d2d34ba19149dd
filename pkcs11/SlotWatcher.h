#pragma once

#include "Cryptoki.h"

// Body of a registered token's slot-event thread: waits for the library's slot events
// without holding tokenMapLock; when the key is gone, finalises and unloads its library and
// erases the entry that this library registered, and no other.
void watchSlotEvents(CK_FUNCTION_LIST* functions);
