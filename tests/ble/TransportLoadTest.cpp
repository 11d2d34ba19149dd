// Loading gattwyn into the bridge: all nine functions or none.
#include "BleTransport.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// RTLD_NOLOAD returns a handle only for a library already mapped and does not map it; dlclose
// drops the reference that lookup added.
bool isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(TransportLoadTest, ALibraryMissingAFunctionIsReleasedAndTriedAgainUntilACompleteOneIsKept) {
    EXPECT_EQ(loadBleTransport("/nonexistent/libgattwyn.so"), nullptr);

    // A library without abort is rejected and unmapped, and the next call tries it again instead
    // of remembering the failure.
    EXPECT_EQ(loadBleTransport(KV_GATTWYN_WITHOUT_ABORT), nullptr);
    EXPECT_FALSE(isLoaded(KV_GATTWYN_WITHOUT_ABORT));
    EXPECT_EQ(loadBleTransport(KV_GATTWYN_WITHOUT_ABORT), nullptr);
    EXPECT_FALSE(isLoaded(KV_GATTWYN_WITHOUT_ABORT));

    const BleTransport* transport = loadBleTransport(KV_GATTWYN_LIBRARY);
    ASSERT_NE(transport, nullptr);
    EXPECT_NE(transport->abort, nullptr);
    EXPECT_NE(transport->initDeviceList, nullptr);
    EXPECT_TRUE(isLoaded(KV_GATTWYN_LIBRARY));
    // Once a complete library is kept, later calls return it whatever path they name, and so does
    // the call with no path.
    EXPECT_EQ(loadBleTransport(KV_GATTWYN_WITHOUT_ABORT), transport);
    EXPECT_EQ(loadBleTransport(), transport);
}

TEST(TransportLoadTest, TheLibraryIsLookedUpBesideTheProgram) {
    std::string path = bleTransportLibraryPath();
    EXPECT_EQ(path.substr(path.rfind('/')), "/libgattwyn.so");
    char exe[4096];
    // readlink does not terminate the string, so its returned length builds the path.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    std::string program(exe, static_cast<size_t>(length));
    EXPECT_EQ(path.substr(0, path.rfind('/')), program.substr(0, program.rfind('/')));
}

}  // namespace
