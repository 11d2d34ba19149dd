/*
 * Heap-allocated and never deleted, so neither map nor lock is destroyed during exit teardown.
 */
#include "TokenMap.h"

TokenMap& tokenMap() {
    static TokenMap* map = new TokenMap;
    return *map;
}

std::mutex& tokenMapLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::string tokenSerial(const CK_TOKEN_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.serialNumber), tokenSerialLength);
}
