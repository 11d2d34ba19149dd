/*
 * Keeps one process-wide clock behind an atomic pointer, starting at a steady-clock object that
 * really sleeps; setModelClock swaps in another clock and modelClock returns whichever is current.
 */
#include "ModelClock.h"

#include <atomic>
#include <thread>

namespace orvane::ble {

namespace {

class SteadyClock final : public ModelClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

SteadyClock steadyClock;
std::atomic<ModelClock*> current{&steadyClock};

}  // namespace

ModelClock& modelClock() {
    return *current.load();
}

void setModelClock(ModelClock* clock) {
    // Null falls back to the static steady clock, so modelClock never dereferences a null pointer.
    current = clock ? clock : &steadyClock;
}

}  // namespace orvane::ble
