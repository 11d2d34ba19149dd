#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TokenState.h"

// Paths of the PKCS#11 modules the kvkey tests load.
struct TestModules {
    static std::string withVendorFunction();
    static std::string withoutVendorFunction();
    static std::string softhsm();
};

// A folder of key volumes for KV_KEY_VOLUMES and the state file of the test module
// (KV_TEST_P11_STATE); the constructor points both variables of this process there.
class KeyVolumes {
public:
    KeyVolumes();

    // A new volume holding a copy of the module as the key's library; returns the volume folder.
    std::string addVolume(const std::string& module = TestModules::withVendorFunction());
    // A new volume without the library.
    std::string addEmptyVolume();
    // The library path of a volume, as the scan reports it.
    static std::string libraryOf(const std::string& volume);

    // Points KV_TEST_P11_STATE at a fresh state file of this folder: copies of the module that
    // are loaded from now on keep their token there, those loaded before keep theirs.
    void useStateFile(const std::string& name);
    void writeState(const testtoken::TokenState& state);
    testtoken::TokenState readState() const;
    // The module's call log, one call a line.
    std::vector<std::string> calls() const;
    void clearCalls();

    const std::string& folder() const { return dir.path(); }

private:
    void publishVolumes();

    testing_support::TempDir dir;
    std::string statePath;
    std::vector<std::string> volumes;
};

// A token state with one application of each type given, serials "APP-<n>", labels "App<n>".
testtoken::TokenState tokenWithApplications(std::vector<std::int64_t> types);

// True once the process's token map holds no token (the slot watcher erased it) within a time.
bool waitForEmptyTokenMap();
