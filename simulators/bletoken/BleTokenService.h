/*
 * Declares the simulator that publishes tokens over sd-bus. The nested structs are the published
 * objects, and each holds a back pointer to its token. Characteristics and descriptors also point
 * to the service whose member functions their callbacks call. Pending holds reply frames until
 * notifyDue sends them.
 */
#pragma once

#include "Framing.h"
#include "SimulatedToken.h"
#include "TokenSpec.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The org.bluez object tree of the simulated tokens on the system bus: each token a Device1 with
// Device Information, the secure-channel service (Tx, Rx) and the abort service below it.
class BleTokenService {
public:
    // The tokens answering with reply=sctoken take the scenario token of their serial.
    BleTokenService(sd_bus* bus, std::vector<TokenSpec> specs, const std::vector<simtoken::TokenScenario>& scenario,
                    const std::string& logPath);
    ~BleTokenService();

    // Serves until the bus connection ends.
    int run();

    enum class Role { Information, Tx, Rx, Abort };
    struct Token;
    // shortUuid is 0 for objects published with a full UUID; notifying is switched only for the Rx
    // role.
    struct Characteristic {
        BleTokenService* service = nullptr;
        Token* token = nullptr;
        Role role = Role::Information;
        std::string path;
        std::string servicePath;
        std::string uuid;
        uint16_t shortUuid = 0;
        std::vector<std::string> flags;
        Bytes value;
        bool notifying = false;
    };
    struct Descriptor {
        BleTokenService* service = nullptr;
        Token* token = nullptr;
        std::string path;
        std::string characteristicPath;
        std::string uuid;
        Bytes value;
    };
    struct Service {
        Token* token = nullptr;
        std::string path;
        std::string uuid;
    };
    // rx points into characteristics, and assembly holds the Tx packets of a message that is not
    // yet complete. simulated is set only for reply=sctoken.
    struct Token {
        TokenSpec spec;
        std::string path;
        std::vector<std::unique_ptr<Service>> services;
        std::vector<std::unique_ptr<Characteristic>> characteristics;
        std::vector<std::unique_ptr<Descriptor>> descriptors;
        Characteristic* rx = nullptr;
        MessageAssembly assembly;
        std::unique_ptr<simtoken::SimulatedToken> simulated;
        std::string label() const { return spec.serial.value_or("-"); }
    };

    // These are public so the file-scope D-Bus callbacks can call them.
    void log(const Token& token, const std::string& line);
    int readValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error);
    int writeValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error);
    int writeDescriptor(Descriptor& descriptor, sd_bus_message* call);
    int setNotifying(Characteristic& characteristic, bool on, sd_bus_message* call);

private:
    // due is in monotonic microseconds, and rx is the characteristic whose Value receives the
    // bytes.
    struct Pending {
        uint64_t due = 0;
        Characteristic* rx = nullptr;
        Bytes value;
    };

    void publish(Token& token, size_t index);
    void answer(Token& token, const Bytes& written);
    void notifyDue();
    uint64_t nextTimeout() const;

    sd_bus* bus;
    // Tokens live behind unique_ptr because their addresses are vtable userdata.
    std::vector<std::unique_ptr<Token>> tokens;
    std::vector<sd_bus_slot*> slots;
    std::vector<Pending> pending;
    std::ofstream logFile;
};
