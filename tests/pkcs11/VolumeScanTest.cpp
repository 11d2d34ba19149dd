#include <gtest/gtest.h>

#include <filesystem>

#include "KeyVolumes.h"
#include "TokenLibraries.h"
#include "platform/volumes/OpticalVolumes.h"

using platform::volumes::opticalMountPoints;
using platform::volumes::opticalVolumes;
namespace fs = std::filesystem;

TEST(OpticalMountPoints, OnlyIsoAndUdfInFileOrder) {
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/cdrom0 ro,nosuid shared:20 - iso9660 /dev/sr0 ro\n"
        "41 22 0:40 / /proc rw - proc proc rw\n"
        "42 22 11:1 / /media/My\\040Key ro master:3 shared:9 - udf /dev/sr1 ro\n"
        "43 22 11:2 / /media/odd\\134name ro - iso9660 /dev/sr2 ro\n"
        "44 22 11:3 / /media/nofstype ro -\n"
        "garbage\n"
        "\n"
        "45 22 11:4 / /media/tail\\04 ro - iso9660 /dev/sr4 ro";
    EXPECT_EQ(opticalMountPoints(mountInfo),
              (std::vector<std::string>{"/media/cdrom0", "/media/My Key", "/media/odd\\name", "/media/tail\\04"}));
}

TEST(OpticalVolumes, TheVariableReplacesTheMountedVolumes) {
    ::setenv("KV_KEY_VOLUMES", "/a::/b c:", 1);
    EXPECT_EQ(opticalVolumes(), (std::vector<std::string>{"/a", "/b c"}));
    ::setenv("KV_KEY_VOLUMES", "", 1);
    EXPECT_TRUE(opticalVolumes().empty());
}

// Libraries count only as regular files that stay inside their volume; a volume that cannot be
// examined is passed over, and the scan goes on with the next.
TEST(FindTokenLibraries, RegularFilesInsideTheirVolumeInVolumeOrder) {
    KeyVolumes keys;
    const std::string first = keys.addVolume();
    keys.addEmptyVolume();

    // A link to a library outside the volume is skipped.
    const std::string outside = keys.addEmptyVolume();
    fs::create_directories(outside + "/ZqtPKCS11/Linux");
    fs::create_symlink(KeyVolumes::libraryOf(first), outside + "/ZqtPKCS11/Linux/libzqtpkcs11.so");

    // A folder in the library's place is skipped.
    const std::string folder = keys.addEmptyVolume();
    fs::create_directories(folder + "/ZqtPKCS11/Linux/libzqtpkcs11.so");

    // A link that stays inside its volume is followed to the resolved file.
    const std::string linked = keys.addEmptyVolume();
    fs::create_directories(linked + "/ZqtPKCS11/Linux");
    testing_support::copyExecutable(TestModules::withVendorFunction(), linked + "/real.so");
    fs::create_symlink("../../real.so", linked + "/ZqtPKCS11/Linux/libzqtpkcs11.so");

    const std::string last = keys.addVolume();
    ::setenv("KV_KEY_VOLUMES", ("/no/such/volume:" + std::string(::getenv("KV_KEY_VOLUMES"))).c_str(), 1);

    EXPECT_EQ(findTokenLibraries(), (std::vector<std::string>{KeyVolumes::libraryOf(first),
                                                              fs::canonical(linked + "/real.so").string(),
                                                              KeyVolumes::libraryOf(last)}));
}

TEST(FindTokenLibraries, NoVolumeNoLibrary) {
    KeyVolumes keys;
    EXPECT_TRUE(findTokenLibraries().empty());
    keys.addEmptyVolume();
    EXPECT_TRUE(findTokenLibraries().empty());
}
