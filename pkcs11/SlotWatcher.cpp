/*
 * Each watcher thread logs its library's slots, blocks in C_WaitForSlotEvent, then checks whether
 * any slot remains; when none does, it finalises, unloads and unregisters that library under
 * tokenMapLock. Every library call but the wait is bracketed by enter and leave, so the exit
 * handler finalises the library only outside them.
 */
#include "SlotWatcher.h"

#include "TokenMap.h"
#include "platform/console/ConsoleMessage.h"

#include <dlfcn.h>

#include <algorithm>
#include <ios>
#include <mutex>
#include <vector>

namespace {

// Logs the library's slots and the tokens in them.
void logSlots(CK_FUNCTION_LIST& functions) {
    CK_ULONG count = 0;
    // A null list asks only for the count; the second call fills the vector.
    if (functions.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK)
        return;
    platform::console::output("slot count: ", static_cast<long>(count), '\n');
    std::vector<CK_SLOT_ID> slots(count);
    if (functions.C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK)
        return;
    // The second call may report fewer slots than the first; resize drops the rest.
    slots.resize(count);
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        const CK_RV result = functions.C_GetTokenInfo(slot, &info);
        if (result != CKR_OK)
            platform::console::output("----- ERROR C_GetTokenInfo returned 0x", std::hex, result, '\n');
        else
            platform::console::output("slot Id: ", static_cast<long>(slot), '\n');
    }
}

// True when the library lists no slot after an event.
bool allSlotsGone(CK_FUNCTION_LIST& functions) {
    CK_ULONG count = 0;
    // A failing slot query counts as slots still present, so the library stays loaded.
    if (functions.C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK)
        return false;
    platform::console::output("slot count: ", static_cast<long>(count), '\n');
    std::vector<CK_SLOT_ID> slots(count);
    if (functions.C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK)
        return false;
    return count == 0;
}

}  // namespace

void watchSlotEvents(CK_FUNCTION_LIST* functions, LibraryCalls& calls) {
    if (!calls.enter())
        return;
    logSlots(*functions);
    calls.leave();
    CK_SLOT_ID slot = 0;
    // Flags 0 make this wait block. It lies outside enter and leave, so the exit may finalise the
    // library meanwhile; whatever the wait then returns, the next enter refuses further calls once
    // the exit has begun.
    if (functions->C_WaitForSlotEvent(0, &slot, nullptr) != CKR_OK)
        return;
    platform::console::output("event received on slotID ", static_cast<long>(slot), '\n');
    if (!calls.enter())
        return;
    CK_SLOT_INFO slotInfo{};
    const CK_RV result = functions->C_GetSlotInfo(slot, &slotInfo);
    if (result != CKR_OK)
        platform::console::output("ERROR C_GetSlotInfo returned 0x", std::hex, result, '\n');
    else
        platform::console::output("slot Id: ", static_cast<long>(slot), '\n');
    const bool gone = allSlotsGone(*functions);
    calls.leave();
    if (!gone)
        return;
    // The lock is taken only after leave; if the exit has already cleared the map, no entry is
    // found and nothing is unloaded twice.
    std::lock_guard<std::mutex> guard(tokenMapLock());
    // The entry of this library, whatever serial its slots showed since it was registered.
    const auto token = std::find_if(tokenMap().begin(), tokenMap().end(),
                                    [&](const auto& entry) { return entry.second.functionList == functions; });
    if (token == tokenMap().end())
        return;
    // Finalise before dlclose, since the function pointers point into the module; the entry is
    // erased last because it holds the module handle.
    functions->C_Finalize(nullptr);
    dlclose(token->second.module);
    tokenMap().erase(token);
}
