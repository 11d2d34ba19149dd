// Registers the key of KV_KEY_VOLUMES, then ends the process while the key's slot watcher waits.
#include <chrono>
#include <cstdio>
#include <thread>

#include "KVKeyContext.h"

int main() {
    KVKeyContext context;
    const std::size_t devices = context.getDeviceList(false).devices.size();
    std::printf("%zu registered\n", devices);
    // Time for the watcher to reach its wait for a slot event.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return devices == 1 ? 0 : 1;
}
