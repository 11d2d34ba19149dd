#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "KVKeyContext.h"
#include "KeyVolumes.h"
#include "TokenLibraries.h"
#include "platform/volumes/OpticalVolumes.h"

using platform::volumes::cdromMountPoints;
using platform::volumes::parseMountInfo;
using platform::volumes::opticalVolumes;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> describe(const std::vector<platform::volumes::MountEntry>& mounts) {
    std::vector<std::string> lines;
    for (const auto& mount : mounts)
        lines.push_back(mount.device + " " + mount.mountPoint + " " + mount.type);
    return lines;
}

TEST(ParseMountInfo, DeviceMountPointAndTypeInFileOrder) {
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/cdrom0 ro,nosuid shared:20 - iso9660 /dev/sr0 ro\n"
        "42 22 11:1 / /media/My\\040Key ro master:3 shared:9 - udf /dev/sr1 ro\n"
        "43 22 11:2 / /media/odd\\134name ro - iso9660 /dev/sr2 ro\n"
        "44 22 11:3 / /media/nofstype ro -\n"
        "45 22 11 / /media/nominor ro - iso9660 /dev/sr3 ro\n"
        "46 22 11:x / /media/badminor ro - iso9660 /dev/sr3 ro\n"
        "47 22 ../..:0 / /media/path ro - iso9660 /dev/sr3 ro\n"
        "garbage\n"
        "\n"
        "48 22 11:4 / /media/tail\\04 ro - iso9660 /dev/sr4 ro";
    EXPECT_EQ(describe(parseMountInfo(mountInfo)),
              (std::vector<std::string>{"8:1 / ext4", "11:0 /media/cdrom0 iso9660", "11:1 /media/My Key udf",
                                        "11:2 /media/odd\\name iso9660", "11:4 /media/tail\\04 iso9660"}));
}

// A mount table and a sysfs tree as the kernel shows CD-ROM drives (SCSI type 5), a SCSI disk
// (type 0) with a partition, and a loop device.
class CdromScan : public ::testing::Test {
protected:
    CdromScan() {
        device("11:0", "5\n");
        device("11:1", "");  // a drive whose type cannot be read
        device("8:0", "0\n");
        fs::create_directories(sys() + "/dev/block/8:1");  // partitions and loop devices
        fs::create_directories(sys() + "/dev/block/7:0");  // have no SCSI device
    }

    void device(const std::string& number, const std::string& type) {
        fs::create_directories(sys() + "/dev/block/" + number + "/device");
        if (!type.empty())
            testing_support::writeFile(sys() + "/dev/block/" + number + "/device/type", type);
    }

    std::string sys() const { return keys.folder() + "/sys"; }
    std::string mountInfo() const { return keys.folder() + "/mountinfo"; }

    // One mount a line: device number, volume, file system type.
    void mount(const std::vector<std::array<std::string, 3>>& mounts) {
        std::string table = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n";
        int id = 40;
        for (const auto& m : mounts)
            table += std::to_string(id++) + " 22 " + m[0] + " / " + m[1] + " ro,nosuid - " + m[2] + " /dev/x ro\n";
        testing_support::writeFile(mountInfo(), table);
    }

    KeyVolumes keys;
};

}  // namespace

TEST_F(CdromScan, OnlyIsoAndUdfOfCdromDrives) {
    const std::string loop = keys.addEmptyVolume(), partition = keys.addEmptyVolume(), disk = keys.addEmptyVolume();
    const std::string drive = keys.addEmptyVolume(), udfDrive = keys.addEmptyVolume();
    const std::string unknown = keys.addEmptyVolume(), otherType = keys.addEmptyVolume();
    mount({{"7:0", loop, "iso9660"},
           {"8:1", partition, "udf"},
           {"8:0", disk, "iso9660"},
           {"11:0", drive, "iso9660"},
           {"11:1", unknown, "iso9660"},
           {"11:0", otherType, "vfat"},
           {"11:0", udfDrive, "udf"},
           {"9:0", keys.folder() + "/absent", "udf"}});
    EXPECT_EQ(cdromMountPoints(mountInfo(), sys()), (std::vector<std::string>{drive, udfDrive}));
    EXPECT_TRUE(cdromMountPoints(keys.folder() + "/no-mountinfo", sys()).empty());
}

// An image that the user opened and a UDF stick carry the library as well as the key does:
// only the key's is loaded.
TEST_F(CdromScan, OnlyTheLibraryOfTheCdromDriveIsLoaded) {
    keys.writeState(tokenWithApplications({1}));
    const std::string image = keys.addVolume(), stick = keys.addVolume(), key = keys.addVolume();
    mount({{"7:0", image, "iso9660"}, {"8:1", stick, "udf"}, {"11:0", key, "iso9660"}});
    std::string volumes;
    for (const std::string& volume : cdromMountPoints(mountInfo(), sys()))
        volumes += (volumes.empty() ? "" : ":") + volume;
    ::setenv("KV_KEY_VOLUMES", volumes.c_str(), 1);

    KVKeyContext context;
    const KVKeyListResult listed = context.getDeviceList(false);
    ASSERT_EQ(listed.devices.size(), 1u);
    EXPECT_EQ(listed.devices[0].libraryPath, KeyVolumes::libraryOf(key));
    EXPECT_EQ(listed.returnCode, 0);
    // One copy of the module was loaded: one version check, one initialisation.
    const std::vector<std::string> calls = keys.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Initialize flags=2"), 2) << calls.size();

    testtoken::TokenState state = keys.readState();
    state.present = false;
    keys.writeState(state);
    EXPECT_TRUE(waitForEmptyTokenMap());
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
