#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::ble {

// A callable that takes the bytes of a notification. Copies of one listener match each other.
class Listener {
public:
    explicit Listener(std::function<void(const std::vector<uint8_t>&)> function)
        : function(std::make_shared<const std::function<void(const std::vector<uint8_t>&)>>(std::move(function))) {}

    void operator()(const std::vector<uint8_t>& bytes) const { (*function)(bytes); }
    bool operator==(const Listener& other) const { return function == other.function; }

private:
    std::shared_ptr<const std::function<void(const std::vector<uint8_t>&)>> function;
};

}  // namespace orvane::ble
