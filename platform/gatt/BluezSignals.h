#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gatt::bluez {

// Its own system-bus connection and thread, which hand every characteristic value that
// org.bluez reports changed (PropertiesChanged of "Value") to the handler. Destroying the loop
// stops the thread without waiting for it.
class SignalLoop {
public:
    using Handler = std::function<void(const std::string& path, const std::vector<uint8_t>& value)>;

    // Null when the bus cannot be reached or the match cannot be added.
    static std::unique_ptr<SignalLoop> start(Handler handler);
    ~SignalLoop();
    SignalLoop(const SignalLoop&) = delete;
    SignalLoop& operator=(const SignalLoop&) = delete;

    bool running() const;

    struct State;

private:
    explicit SignalLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
};

}  // namespace platform::gatt::bluez
