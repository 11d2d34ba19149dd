// The GATT object model and its helpers, linked in, over the BlueZ backend and the simulated
// tokens on a private system bus.
#include "BLECharacteristic.h"
#include "BLEDescriptor.h"
#include "BLEDevice.h"
#include "BLEException.h"
#include "BLEService.h"
#include "BleTestPeers.h"
#include "DeviceInformation.h"
#include "ModelClock.h"
#include "ResultMap.h"
#include "USBDeviceInfo.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace orvane::ble;
namespace gatt = platform::gatt;

namespace {

// Time moves only when the model pauses.
class FakeClock final : public ModelClock {
public:
    explicit FakeClock(std::chrono::milliseconds step) : step(step) {}
    std::chrono::steady_clock::time_point now() override { return current; }
    void pause(std::chrono::milliseconds) override {
        current += step;
        ++pauses;
    }

    std::chrono::steady_clock::time_point current{};
    std::chrono::milliseconds step;
    int pauses = 0;
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { PrivateSystemBus::instance(); }
    void TearDown() override { setModelClock(nullptr); }

    static std::shared_ptr<BLEDevice> onlyDevice() {
        auto devices = BLEDevice::enumerateWithService(secureChannelServiceUuid);
        if (devices.size() != 1) throw std::runtime_error("expected one token");
        return devices.front();
    }

    static std::shared_ptr<BLECharacteristic> characteristic(const std::shared_ptr<BLEDevice>& device,
                                                             const Guid& service, const Guid& uuid) {
        return device->getServices().at(service)->getCharacteristics().at(uuid);
    }
};

TEST(UuidTest, TextsAndShortValuesGiveTheGuidTheySpell) {
    Guid hyphens = uuidFromString("8B396001-48B0-11E4-BC54-0002A5D5C51B");
    EXPECT_EQ(hyphens, uuidFromString("8b39600148b011e4bc540002a5d5c51b"));
    EXPECT_EQ(hyphens, uuidFromString("{8B396001-48B0-11E4-BC54-0002A5D5C51B}"));
    EXPECT_EQ(hyphens.data1, 0x8B396001u);
    EXPECT_EQ(hyphens.data2, 0x48B0);
    EXPECT_EQ(hyphens.data3, 0x11E4);
    EXPECT_EQ(hyphens.data4[0], 0xBC);
    EXPECT_EQ(hyphens.data4[7], 0x1B);
    EXPECT_EQ(uuidToString(uuidFromShort(0x2902)), "00002902-0000-1000-8000-00805F9B34FB");
    EXPECT_EQ(uuidFromBthLeUuid(gatt::Uuid{true, 0x180A, {}}), uuidFromShort(0x180A));
    EXPECT_EQ(uuidFromBthLeUuid(gatt::Uuid{false, 0, hyphens}), hyphens);
    EXPECT_THROW(uuidFromString("8B396001-48B0-11E4-BC54-0002A5D5C5"), std::invalid_argument);
    EXPECT_EQ(hexToBytes("0a:B-c"), (std::vector<uint8_t>{0x0A, 0xBC}));
    EXPECT_EQ(hexToBytes("0aB"), (std::vector<uint8_t>{0x0A}));
    EXPECT_EQ(hexToBytes("xyz"), std::vector<uint8_t>{});
    EXPECT_TRUE(GuidLess()(uuidFromShort(0x2A24), uuidFromShort(0x2A25)));
}

TEST(ResultMapTest, CodesMapToTheirResultsAndCodeZeroIsAFailure) {
    struct Case {
        int32_t code;
        int32_t result;
    };
    const Case cases[] = {
        {0, -110},
        {static_cast<int32_t>(0x80070001u), -100},
        {static_cast<int32_t>(0x8007048Fu), -101},
        {static_cast<int32_t>(0x80070079u), -103},
        {static_cast<int32_t>(0x800705AAu), -106},
        {static_cast<int32_t>(0x800706F8u), -106},
        {static_cast<int32_t>(0x80650011u), -106},
        {static_cast<int32_t>(0x80070016u), -107},
        {static_cast<int32_t>(0x80650003u), -107},
        {static_cast<int32_t>(0x8007003Au), -108},
        {static_cast<int32_t>(0x80650002u), -108},
        {static_cast<int32_t>(0x80651000u), -999},
        {-1, -110},
        {static_cast<int32_t>(0x80004005u), -110},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapResult(std::make_exception_ptr(BLEException(c.code))), c.result) << std::hex << c.code;
    }
    EXPECT_EQ(mapResult(std::make_exception_ptr(BLEException("model failure"))), -110);
    EXPECT_EQ(mapResult(std::make_exception_ptr(std::bad_alloc())), -106);
    EXPECT_EQ(mapResult(std::make_exception_ptr(std::out_of_range("no service"))), -999);
    EXPECT_EQ(guardedExport([]() -> int32_t { throw BLEException(static_cast<int32_t>(0x80650003u)); }), -107);
}

TEST_F(ModelTest, ReadsKeepTryingWhileNotConnectedForThirtySeconds) {
    struct Case {
        std::string failures;
        bool succeeds;
        int pauses;
    };
    // Attempts at 0, 9 999, 19 998, 29 997 and 39 996 ms of the fake clock.
    for (const Case& c : {Case{"3", true, 3}, Case{"always", false, 4}}) {
        BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=Model-1"});
        auto device = onlyDevice();
        auto model = characteristic(device, uuidFromShort(deviceInformationService), uuidFromShort(modelNumberString));
        tokens.stop();
        BleTokenSimulator failing({"serial=SN-1,manufacturer=M,model=Model-1,read-fail=2a24:NotConnected:" + c.failures});
        FakeClock clock(std::chrono::milliseconds(9999));
        setModelClock(&clock);
        if (c.succeeds) {
            std::vector<uint8_t> value = model->getValue(gatt::flags::none);
            EXPECT_EQ(std::string(value.begin(), value.end()), "Model-1");
        } else {
            try {
                model->getValue(gatt::flags::none);
                ADD_FAILURE() << "read succeeded";
            } catch (const BLEException& error) {
                EXPECT_EQ(error.code, gatt::result::deviceNotConnected);
            }
        }
        EXPECT_EQ(clock.pauses, c.pauses) << c.failures;
        setModelClock(nullptr);
    }
}

TEST_F(ModelTest, OtherReadFailuresRaiseAtOnceAndShortValuesAreRead) {
    BleTokenSimulator tokens({"serial=S,manufacturer=AB,model=Model-1,read-fail=2a24:NotPermitted:2"});
    auto device = onlyDevice();
    CharacteristicMap information = getDeviceInformationCharacteristics(device);
    EXPECT_EQ(readDeviceInformationText(information, manufacturerNameString), "AB");
    EXPECT_EQ(readDeviceInformationText(information, serialNumberString), "S");
    EXPECT_EQ(readDeviceInformationText(information, 0x2A26), "");
    FakeClock clock(std::chrono::milliseconds(1));
    setModelClock(&clock);
    try {
        readDeviceInformationText(information, modelNumberString);
        ADD_FAILURE() << "read succeeded";
    } catch (const BLEException& error) {
        EXPECT_EQ(error.code, gatt::result::attReadNotPermitted);
    }
    EXPECT_EQ(clock.pauses, 0);
}

TEST_F(ModelTest, ContainerFilterKeepsTheInterfacesOfOneDevice) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X", "serial=SN-2,manufacturer=M,model=X"});
    auto all = orvane::usb::USBDeviceInfo::enumerate(secureChannelServiceUuid);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].containerId, all[1].containerId);
    auto one = orvane::usb::USBDeviceInfo::enumerate(secureChannelServiceUuid, all[1].containerId);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].path, all[1].path);
    auto devices = orvane::usb::USBDeviceInfo::enumerate(gatt::bluetoothLeDeviceInterface);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].containerId, all[1].containerId);
}

TEST_F(ModelTest, TwoListenersRegisterOnceAndTheLastOneUnregisters) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    auto device = onlyDevice();
    auto rx = characteristic(device, secureChannelServiceUuid, rxCharacteristicUuid);
    auto tx = characteristic(device, secureChannelServiceUuid, txCharacteristicUuid);
    std::mutex lock;
    std::vector<std::string> heard;
    Listener first([&](const std::vector<uint8_t>&) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back("first");
    });
    Listener second([&](const std::vector<uint8_t>&) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back("second");
    });
    rx->addListener(first);
    rx->addListener(second);
    tx->setValue(gatt::flags::connectionEncrypted, {1, 1, 2});
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return heard.size() == 2;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    rx->removeListener(Listener(first));
    EXPECT_EQ(tokens.log().back(), "SN-1 tx 010102");
    rx->removeListener(second);
    EXPECT_EQ(tokens.log(), (std::vector<std::string>{"SN-1 start-notify", "SN-1 tx 010102", "SN-1 stop-notify"}));
}

TEST_F(ModelTest, DescriptorValuesAreTypedAndWrittenOnlyToTheirOwnDescriptor) {
    BleTokenSimulator tokens({"serial=SN-1,manufacturer=M,model=X"});
    auto device = onlyDevice();
    auto rx = characteristic(device, secureChannelServiceUuid, rxCharacteristicUuid);
    auto tx = characteristic(device, secureChannelServiceUuid, txCharacteristicUuid);
    auto configuration = rx->getDescriptors().at(uuidFromShort(clientCharacteristicConfiguration));
    auto description = tx->getDescriptors().at(uuidFromShort(0x2901));

    std::shared_ptr<BLEDescriptorValue> value = configuration->getValue(gatt::flags::none);
    EXPECT_NE(dynamic_cast<BLEDescriptorValueType::ClientCharacteristicConfiguration*>(value.get()), nullptr);
    EXPECT_EQ(value->getRawData(), (std::vector<uint8_t>{0, 0}));
    std::shared_ptr<BLEDescriptorValue> text = description->getValue(gatt::flags::none);
    EXPECT_EQ(text->type(), gatt::DescriptorType::CharacteristicUserDescription);
    EXPECT_EQ(text->getRawData(), (std::vector<uint8_t>{'T', 'x'}));

    value->setRawData({1, 0});
    configuration->setValue(gatt::flags::none, *value);
    EXPECT_TRUE(tokens.waitForLog("SN-1 descriptor 2902 0100"));
    try {
        description->setValue(gatt::flags::none, *value);
        ADD_FAILURE() << "written";
    } catch (const BLEException& error) {
        EXPECT_STREQ(error.what(), "Invalid descriptor reference in descriptor value");
        EXPECT_EQ(error.code, -1);
    }
}

TEST_F(ModelTest, ADeviceWithoutInformationIsRefusedByTheInformationLookup) {
    BleTokenSimulator tokens({"serial=SN-1,devinfo=0,abort=1"});
    auto device = onlyDevice();
    EXPECT_THROW(getDeviceInformationCharacteristics(device), std::out_of_range);
    EXPECT_EQ(device->getServices().size(), 2u);
}

}  // namespace
