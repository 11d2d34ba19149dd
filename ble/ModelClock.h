#pragma once

#include <chrono>

namespace orvane::ble {

// The time the model measures its read retries against; tests may put in a clock of their own.
class ModelClock {
public:
    virtual ~ModelClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

ModelClock& modelClock();
// Null restores the steady clock.
void setModelClock(ModelClock* clock);

}  // namespace orvane::ble
