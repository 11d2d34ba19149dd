/*
 * Builds the simulated devices from a JSON scenario file. The file needs a "devices" array and may
 * have a "tokens" array, which simtoken::loadScenarioFile reads. Each device entry picks a model
 * by "kind" ("nepo" or "tollan"), gets a SimulatedToken matched by serial, and takes its identity
 * and faults from the entry. Keys that are missing or have the wrong JSON type fall back to
 * defaults. An unreadable file, a missing array, an unknown kind or an empty bonding list throws
 * std::runtime_error, and no devices are returned.
 */
#include "Scenario.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "NepoTokenModel.h"
#include "SimulatedToken.h"
#include "TokenScenario.h"
#include "TollanDongleModel.h"
#include "UsbIds.h"
#include "core/json/Json.h"

namespace hidsim {

namespace {

// The type must match exactly, so "channel": "0x10" given as a string is ignored and the default
// is used.
bool has(const json::Value& object, const char* key, json::ValueType type) {
    return object.HasKey(key) && object[key].GetType() == type;
}

int intOr(const json::Value& object, const char* key, int fallback) {
    return has(object, key, json::IntVal) ? object[key].ToInt() : fallback;
}

bool boolOr(const json::Value& object, const char* key, bool fallback) {
    return has(object, key, json::BoolVal) ? object[key].ToBool() : fallback;
}

std::string textOr(const json::Value& object, const char* key, const std::string& fallback) {
    return has(object, key, json::StringVal) ? object[key].ToString() : fallback;
}

NepoFaults readNepoFaults(const json::Value& f) {
    NepoFaults faults;
    faults.wrongNonce = boolOr(f, "wrongNonce", false);
    if (has(f, "initPayloadLength", json::IntVal))
        faults.initPayloadLength = f["initPayloadLength"].ToInt();
    faults.badContinuation = boolOr(f, "badContinuation", false);
    faults.strayContinuation = boolOr(f, "strayContinuation", false);
    faults.trailingContinuation = boolOr(f, "trailingContinuation", false);
    faults.silent = boolOr(f, "silent", false);
    faults.shortWrite = boolOr(f, "shortWrite", false);
    if (has(f, "errorReply", json::IntVal))
        faults.errorReply = f["errorReply"].ToInt();
    faults.syncError = intOr(f, "syncError", 7);
    faults.replyCommand = intOr(f, "replyCommand", 0xC0);
    if (has(f, "earlyError", json::StringVal))
        faults.earlyError = simtoken::fromHex(f["earlyError"].ToString());
    return faults;
}

// These keys are read from the device entry itself, not from a nested "faults" object as for nepo
// devices.
TollanOptions readTollanOptions(const json::Value& d) {
    TollanOptions options;
    options.linkState = intOr(d, "linkState", 0);
    options.inRange = boolOr(d, "inRange", true);
    options.connectAfterPolls = intOr(d, "connectAfterPolls", 1);
    options.busyConnects = intOr(d, "busyConnects", 0);
    options.busyWrites = intOr(d, "busyWrites", 0);
    // A bonding array replaces the default steps. An empty one is rejected, and a bonding value
    // that is not an array keeps the defaults. Each step is read with ToString whatever its type.
    if (has(d, "bonding", json::ArrayVal)) {
        options.bonding.clear();
        for (const json::Value& step : d["bonding"].ToArray())
            options.bonding.push_back(step.ToString());
        if (options.bonding.empty())
            throw std::runtime_error("scenario: \"bonding\" needs a step");
    }
    options.silent = boolOr(d, "silent", false);
    options.rxFirst = boolOr(d, "rxFirst", false);
    options.rxDescriptor = boolOr(d, "rxDescriptor", true);
    options.abortService = boolOr(d, "abortService", true);
    options.heldEchoes = intOr(d, "heldEchoes", 0);
    options.lostEchoes = intOr(d, "lostEchoes", 0);
    // Without a lostEchoOf object, the TollanOptions defaults stay. With one, command defaults to
    // -1 and number to 1.
    if (has(d, "lostEchoOf", json::ObjectVal)) {
        const json::Value& lost = d["lostEchoOf"];
        options.lostEchoCommand = intOr(lost, "command", -1);
        options.lostEchoNumber = intOr(lost, "number", 1);
    }
    options.chatterMs = intOr(d, "chatterMs", 0);
    // Stray reports are added after any already in the defaults.
    if (has(d, "stray", json::ArrayVal))
        for (const json::Value& report : d["stray"].ToArray())
            options.stray.push_back(simtoken::fromHex(report.ToString()));
    return options;
}

}  // namespace

std::vector<std::shared_ptr<SimDevice>> loadDevices(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("scenario: cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    const json::Value document = json::Deserialize(text.str());
    if (document.GetType() != json::ObjectVal || !has(document, "devices", json::ArrayVal))
        throw std::runtime_error("scenario: " + path + " holds no \"devices\" array");
    // The file is read a second time, and only when it has a "tokens" array.
    const std::vector<simtoken::TokenScenario> tokens =
        has(document, "tokens", json::ArrayVal) ? simtoken::loadScenarioFile(path)
                                                : std::vector<simtoken::TokenScenario>{};

    std::vector<std::shared_ptr<SimDevice>> devices;
    for (const json::Value& d : document["devices"].ToArray()) {
        const std::string kind = textOr(d, "kind", "");
        const std::string tokenSerial = textOr(d, "token", "");
        // A device with no "token" key, or one matching no token, gets a default scenario carrying
        // just that serial. When several tokens share the serial, the last one wins, since the
        // loop does not stop at the first match.
        simtoken::TokenScenario tokenScenario;
        tokenScenario.serial = tokenSerial;
        for (const simtoken::TokenScenario& token : tokens)
            if (token.serial == tokenSerial)
                tokenScenario = token;
        // Each device gets its own SimulatedToken, even when two devices name the same serial.
        auto token = std::make_shared<simtoken::SimulatedToken>(tokenScenario);

        auto device = std::make_shared<SimDevice>();
        // The default path counts all devices built so far: a nepo entry that comes second is
        // "nepo-1".
        device->info.path = textOr(d, "path", kind + "-" + std::to_string(devices.size()));
        device->info.vendorId = static_cast<std::uint16_t>(intOr(d, "vendorId", usbVendorId));
        // "hidSerial": null means no serial string, and the serial then falls back to the path
        // with hasSerialNumber false. With the key absent, the serial equals the path.
        device->info.hasSerialNumber = !has(d, "hidSerial", json::NullVal);
        device->info.serialNumber = textOr(d, "hidSerial", device->info.path);
        device->unplugAfterWrites = intOr(d, "unplugAfterWrites", -1);
        if (kind == "nepo") {
            device->info.productId = static_cast<std::uint16_t>(intOr(d, "productId", 0x0002));
            device->info.usagePage = static_cast<std::uint16_t>(intOr(d, "usagePage", nepoUsagePage));
            device->info.product = "NEPO token";
            // The channel defaults to 0x1234. Without a faults object, an empty one gives all
            // NepoFaults defaults.
            device->model = std::make_unique<NepoTokenModel>(
                token, static_cast<std::uint32_t>(intOr(d, "channel", 0x1234)),
                readNepoFaults(has(d, "faults", json::ObjectVal) ? d["faults"] : json::Value(json::Object())));
        } else if (kind == "tollan") {
            device->info.productId = static_cast<std::uint16_t>(intOr(d, "productId", tollanProductId));
            device->info.usagePage = static_cast<std::uint16_t>(intOr(d, "usagePage", 0xFF00));
            device->info.product = "Tollan dongle";
            device->model = std::make_unique<TollanDongleModel>(token, readTollanOptions(d));
        } else {
            // A missing kind reads as empty and lands here too.
            throw std::runtime_error("scenario: unknown device kind '" + kind + "'");
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace hidsim
