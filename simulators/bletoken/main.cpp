// Simulated BLE secure-channel tokens: publishes their org.bluez objects on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS) and answers writes to Tx with notifications of Rx.
//
//   bletoken --log FILE [--ready FILE] [--scenario FILE] --token SPEC [--token SPEC ...]
//
// SPEC: see TokenSpec.h. The log gets one line per event: "<serial> tx <hex>", "<serial> abort
// <hex>", "<serial> start-notify", "<serial> stop-notify". The ready file is made once the bus
// name is owned.
#include "BleTokenService.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string logPath = "/dev/null";
    std::string readyPath;
    std::vector<TokenSpec> specs;
    std::vector<simtoken::TokenScenario> scenario;
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string option = argv[i];
            if (option == "--log")
                logPath = argv[i + 1];
            else if (option == "--ready")
                readyPath = argv[i + 1];
            else if (option == "--scenario")
                scenario = simtoken::loadScenarioFile(argv[i + 1]);
            else if (option == "--token")
                specs.push_back(parseTokenSpec(argv[i + 1], static_cast<int>(specs.size())));
            else
                throw std::invalid_argument("unknown option " + option);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bletoken: %s\n", error.what());
        return 2;
    }

    sd_bus* bus = nullptr;
    int rc = sd_bus_open_system(&bus);
    if (rc < 0) {
        std::fprintf(stderr, "bletoken: no system bus: %s\n", std::strerror(-rc));
        return 1;
    }
    try {
        BleTokenService service(bus, std::move(specs), scenario, logPath);
        rc = sd_bus_request_name(bus, "org.bluez", 0);
        if (rc < 0) {
            std::fprintf(stderr, "bletoken: cannot own org.bluez: %s\n", std::strerror(-rc));
            return 1;
        }
        if (!readyPath.empty()) std::ofstream(readyPath) << "ready\n";
        rc = service.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bletoken: %s\n", error.what());
        return 1;
    }
    sd_bus_flush_close_unref(bus);
    return rc < 0 ? 1 : 0;
}
