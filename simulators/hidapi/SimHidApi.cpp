// hidapi's C API over the simulated bus.
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "HidBus.h"

// Wraps the bus's open handle behind hidapi's opaque pointer; hid_open_path allocates it and
// hid_close deletes it after closing the handle on the bus.
struct hid_device_ {
    hidsim::OpenHandle* handle;
};

namespace {

wchar_t* wideCopy(const std::string& text) {
    // Each byte is widened to one wchar_t without decoding, so a multibyte UTF-8 character becomes
    // several; calloc zeroes the buffer, leaving the terminator in place. Callers free it with
    // std::free.
    auto* wide = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
}

int copyString(const std::string& text, wchar_t* out, std::size_t maxlen) {
    if (!out || maxlen == 0)
        return -1;
    std::size_t i = 0;
    // Copies at most maxlen - 1 characters and always terminates; longer text is cut short and
    // still returns 0. Example: "Simulated" with maxlen 4 gives "Sim".
    for (; i < text.size() && i + 1 < maxlen; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = L'\0';
    return 0;
}

hidsim::HidBus& bus() {
    hidsim::HidBus& instance = hidsim::HidBus::instance();
    // Every entry point goes through here, so the scenario is loaded on first use whether or not
    // hid_init was called.
    instance.ensureLoaded();
    return instance;
}

const hid_api_version simulatedVersion{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};

}  // namespace

extern "C" {

int HID_API_EXPORT hid_init(void) {
    bus();
    return 0;
}

int HID_API_EXPORT hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    hid_device_info* first = nullptr;
    // Keeps a pointer to the last next field, so each entry is appended in bus order without
    // walking the list; a zero vendor or product ID matches any. Returns null when nothing
    // matches.
    hid_device_info** tail = &first;
    for (const hidsim::DeviceInfo& info : bus().plugged()) {
        if ((vendor_id && info.vendorId != vendor_id) || (product_id && info.productId != product_id))
            continue;
        auto* entry = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        entry->path = strdup(info.path.c_str());
        entry->vendor_id = info.vendorId;
        entry->product_id = info.productId;
        // Devices without a serial get a null serial_number, which std::free accepts later.
        entry->serial_number = info.hasSerialNumber ? wideCopy(info.serialNumber) : nullptr;
        entry->manufacturer_string = wideCopy("Simulated");
        entry->product_string = wideCopy(info.product);
        entry->usage_page = info.usagePage;
        entry->usage = info.usage;
        entry->interface_number = 0;
        entry->bus_type = HID_API_BUS_USB;
        *tail = entry;
        tail = &entry->next;
    }
    return first;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device HID_API_EXPORT* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    for (const hidsim::DeviceInfo& info : bus().plugged()) {
        // Unlike enumeration, vendor_id 0 matches only a device whose vendor ID is 0. The serial
        // is widened the same way as in enumeration, so a string from hid_enumerate matches. The
        // first match wins.
        if (info.vendorId != vendor_id || (product_id && info.productId != product_id))
            continue;
        if (serial_number) {
            wchar_t* wide = wideCopy(info.serialNumber);
            const bool same = std::wcscmp(wide, serial_number) == 0;
            std::free(wide);
            if (!same)
                continue;
        }
        return hid_open_path(info.path.c_str());
    }
    return nullptr;
}

hid_device HID_API_EXPORT* hid_open_path(const char* path) {
    // A null path is passed on as an empty string; the bus returns null for a path it cannot open.
    hidsim::OpenHandle* handle = bus().open(path ? path : "");
    return handle ? new hid_device_{handle} : nullptr;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    return bus().write(dev->handle, data, length);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    return bus().read(dev->handle, data, length, milliseconds);
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
    // Blocking mode passes -1, hidapi's timeout for waiting indefinitely; nonblocking mode passes
    // 0.
    return bus().read(dev->handle, data, length, dev->handle->nonblocking ? 0 : -1);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int nonblock) {
    dev->handle->nonblocking = nonblock != 0;
    return 0;
}

// Feature and input reports are not simulated and always return hidapi's failure value -1.
int HID_API_EXPORT hid_send_feature_report(hid_device*, const unsigned char*, size_t) { return -1; }
int HID_API_EXPORT hid_get_feature_report(hid_device*, unsigned char*, size_t) { return -1; }
int HID_API_EXPORT hid_get_input_report(hid_device*, unsigned char*, size_t) { return -1; }

void HID_API_EXPORT hid_close(hid_device* dev) {
    if (!dev)
        return;
    bus().close(dev->handle);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t* string, size_t maxlen) {
    return copyString("Simulated", string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyString(dev->handle->device->info.product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyString(dev->handle->device->info.serialNumber, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* hid_get_device_info(hid_device*) { return nullptr; }

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

HID_API_EXPORT const wchar_t* hid_error(hid_device* dev) {
    // Only a handle that the bus reports as failed gets an error message; a null device always
    // reads as success.
    if (dev && bus().failed(dev->handle))
        return L"Device disconnected";
    return L"Success";
}

HID_API_EXPORT const struct hid_api_version* hid_version(void) { return &simulatedVersion; }

HID_API_EXPORT const char* hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
