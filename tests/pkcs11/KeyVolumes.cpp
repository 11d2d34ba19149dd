/*
 * Builds the key volumes and module state files that the kvkey tests point the library at through
 * KV_KEY_VOLUMES and KV_TEST_P11_STATE. Each added volume is a numbered folder in a temporary
 * directory, optionally holding a copy of a test module at the token library's relative path. The
 * colon-joined volume list is republished to the environment after every change. The module's
 * token lives in the state file as formatted TokenState, with its call log beside it under a .log
 * suffix.
 */
#include "KeyVolumes.h"

#include "TokenLibraries.h"
#include "TokenMap.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

using namespace testing_support;
using testtoken::TokenState;

std::string TestModules::withVendorFunction() { return KV_TEST_P11_MODULE; }
std::string TestModules::withoutVendorFunction() { return KV_TEST_P11_MODULE_NOVENDOR; }
std::string TestModules::softhsm() { return "/usr/lib/softhsm/libsofthsm2.so"; }

// Overwrites both variables: a default state file, and a volume list with no entries.
KeyVolumes::KeyVolumes() {
    useStateFile("token.state");
    publishVolumes();
}

void KeyVolumes::useStateFile(const std::string& name) {
    // setenv overwrites, so modules loaded afterwards use this file; writing a default TokenState
    // makes the file exist before any module reads it.
    statePath = dir.file(name);
    ::setenv("KV_TEST_P11_STATE", statePath.c_str(), 1);
    writeState(TokenState());
}

std::string KeyVolumes::addVolume(const std::string& module) {
    const std::string volume = addEmptyVolume();
    const std::string library = libraryOf(volume);
    std::filesystem::create_directories(std::filesystem::path(library).parent_path());
    copyExecutable(module, library);
    return volume;
}

std::string KeyVolumes::addEmptyVolume() {
    // Named by the count before the push: volume0, volume1 and so on.
    const std::string volume = dir.file("volume" + std::to_string(volumes.size()));
    std::filesystem::create_directories(volume);
    volumes.push_back(volume);
    publishVolumes();
    return volume;
}

std::string KeyVolumes::libraryOf(const std::string& volume) {
    // weakly_canonical resolves the path even when the library is absent, so it can be compared
    // with what the scan reports.
    return std::filesystem::weakly_canonical(volume + "/" + tokenLibraryRelativePath).string();
}

void KeyVolumes::writeState(const TokenState& state) {
    replaceFile(statePath, testtoken::formatState(state));
}

TokenState KeyVolumes::readState() const { return testtoken::parseState(readFile(statePath)); }

std::vector<std::string> KeyVolumes::calls() const {
    std::vector<std::string> lines;
    // No log file means no call was logged yet, so an empty list is returned instead of reading a
    // missing file.
    if (!std::filesystem::exists(statePath + ".log"))
        return lines;
    std::istringstream in(readFile(statePath + ".log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void KeyVolumes::clearCalls() { std::filesystem::remove(statePath + ".log"); }

void KeyVolumes::publishVolumes() {
    std::string list;
    for (const std::string& volume : volumes)
        list += (list.empty() ? "" : ":") + volume;
    ::setenv("KV_KEY_VOLUMES", list.c_str(), 1);
}

TokenState tokenWithApplications(std::vector<std::int64_t> types) {
    TokenState state;
    for (std::size_t i = 0; i < types.size(); ++i) {
        testtoken::TestApplication application;
        // Numbering starts at 1, so types {1} gives App1 with serial APP-1.
        application.label = "App" + std::to_string(i + 1);
        application.serial = "APP-" + std::to_string(i + 1);
        application.type = types[i];
        state.applications.push_back(application);
    }
    return state;
}

bool waitForEmptyTokenMap() {
    return waitUntil(
        [] {
            // The map is read under its lock on each poll, since slot watchers erase entries from
            // other threads.
            std::lock_guard<std::mutex> guard(tokenMapLock());
            return tokenMap().empty();
        },
        std::chrono::seconds(5));
}
