/*
 * Turns the results of the lower layers into KVToken status codes and gives each code its text.
 * The codec mappers take raw integer results plus the side, because one codec result maps
 * differently when a request is built and when a response is read. The token mapper works on a
 * caught SCToken exception. Status bytes from the device, the secure channel and the Nepo layer
 * become codes by a fixed offset, and message gives a generic text for any code the table lacks.
 */
#include "KVTokenErrors.h"

#include "SCToken.h"

namespace KVTokenErrors {

// The map is a function-local static, built once on the first call and then shared by reference,
// so callers never copy it.
const std::map<int32_t, std::string>& table() {
    static const std::map<int32_t, std::string> texts{
        {0, "OK"},
        {-5300, "An action is already in progress, please wait until its completion."},
        {-5303, "The current action failed to complete before its timeout."},
        {-5309, "The target device is not connected."},
        {-5310, "No device has been initialized yet."},
        {-5311, "The specified device is not available."},
        {-5312, "The specified KEYVALE serial number must be a 10 digit string."},
        {-5316, "The response message is null."},
        {-5317, "The response message contains invalid characters."},
        {-5318, "The response message has an incorrect length and cannot be parsed correctly."},
        {-5319, "The response message type is incorrect, it is neither a real response message not an error message."},
        {-5320, "The response message nonce is not the same as the one in the request message."},
        {-5321, "The response message has an incorrect protection type."},
        {-5322, "The response message protocol version is not supported."},
        {-5323, "The response message serial is not the same as the one in the request message."},
        {-5324, "The response message body cannot be parsed correctly."},
        {-5325, "The response message body version is not the expected one."},
        {-5326, "The request message is null."},
        {-5327, "The response message body function ID is not the expected one."},
        {-5350, "The requested operation is not supported by the device."},
        {-5500, "The response message has an unexpected number of properties."},
        {-5501, "The device response has an incorrect length and cannot be parsed correctly."},
        {-5502, "The device response has inconsistent data."},
        {-5503, "An unexpected device response has been received."},
        {-5504, "The serial number description in device response is missing."},
        {-5505, "The device name description in device response is missing."},
        {-5506, "Memory allocation error."},
        {-5507, "The request message body generation has allocated too few memory."},
        {-5508, "The request generation has reported an unknown error."},
        {-5509, "The request message generation has allocated too few memory."},
        {-5510, "The request generation has reported an invalid serial number length."},
        {-5511, "The request generation has reported an invalid serial number prefix format."},
        {-5512, "The request generation has reported an invalid serial number suffix format."},
        {-5513, "The request generation has reported an invalid nonce length."},
        {-5514, "The request generation has reported an invalid payload length."},
        {-5515, "The request generation has reported an unknown error."},
        {-5516, "The request generation has allocated too few memory."},
        {-5517, "The request generation has reported a too long payload."},
        {-5518, "The request generation has reported an inconsistent channel."},
        {-5519, "The request generation has reported an invalid nonce length."},
        {-5520, "The request generation has reported an inconsistent payload length."},
        {-5521, "The request generation has reported an unknown error."},
        {-7003, "The Secure Channel request has an unsupported protection type."},
        {-7004, "The Secure Channel request has an invalid length."},
        {-8001, "The request has an invalid command."},
        {-8002, "The request has an invalid parameter."},
        {-8003, "The request has an invalid message length."},
        {-8004, "The request has an invalid message sequencing."},
        {-8005, "The device has reported a time out."},
        {-8006, "The KEYVALE device is busy with another application."},
        {-8007, "The command was aborted by the host."},
        {-8011, "The abort request has failed."},
        {-9001, "No Tollan devices available"},
        {-9002, "Please insert just one Tollan"},
    };
    return texts;
}

std::string message(int32_t code) {
    const auto found = table().find(code);
    // A code outside the table, such as -6042 from fromDeviceStatus(42), gets the generic fallback
    // text.
    return found == table().end() ? "An unexpected error occurred." : found->second;
}

int32_t fromBodyCodec(int32_t result, Side side) {
    // Zero passes through unchanged on both sides, so success is never remapped.
    if (result == 0)
        return 0;
    if (side == request) {
        // On the request side -310, -311 and -312 share one code, -309 gives -5506, and any other
        // nonzero result gives -5508.
        if (result == -310 || result == -311 || result == -312)
            return -5507;
        return result == -309 ? -5506 : -5508;
    }
    // On the response side only -301 is told apart (-5325); any other nonzero result, for example
    // -302, becomes -5324.
    return result == -301 ? -5325 : -5324;
}

int32_t fromSecureChannelCodec(int32_t result, Side side) {
    if (result == 0)
        return 0;
    if (side == request) {
        switch (result) {
        case -201:
            return -5511;
        case -202:
            return -5512;
        case -204:
            return -5510;
        case -207:
            return -5513;
        case -209:
            return -5514;
        case -210:
            return -5506;
        default:
            // The range test is inclusive from -211 to -216, so -213 gives -5509, while an
            // unlisted value outside it, such as -200 or -220, gives -5515.
            return result <= -211 && result >= -216 ? -5509 : -5515;
        }
    }
    // On the response side -207 and -209 give -5318, though on the request side they give -5513
    // and -5514; any unlisted result other than -200 becomes -5321.
    switch (result) {
    case -200:
        return -5316;
    case -203:
    case -205:
    case -206:
    case -207:
    case -209:
        return -5318;
    default:
        return -5321;
    }
}

int32_t fromTokenError(const SCToken::ErrorException& error) {
    switch (error.code) {
    case -100:
        return -5300;
    case -101:
    case -107:
    case -108:
        return -5309;
    case -102:
        return -8007;
    case -103:
        return -5303;
    case -104:
        return -5500;
    case -105:
        return -5503;
    case -106:
        return -5516;
    case -109:
        return -5517;
    case -110:
        return -5502;
    case -111:
        return -5501;
    case -112:
        return -5350;
    case SCToken::ErrorException::deviceStatus:
        // Only a device status from a Nepo source is broken down, by its low byte: status 0x0106
        // keeps byte 6 and gives -8006. A device status from any other source, or with no source,
        // gives -5521.
        if (dynamic_cast<const NepoStatusSource*>(error.source.get()) != nullptr)
            return fromNepoStatus(static_cast<uint8_t>(error.status & 0xFF));
        return -5521;
    default:
        return -5521;
    }
}

// Status 42 gives -6042; every status of 1000 or more gives -6000, so results stay between -6999
// and -6000, apart from the -7000 and -8000 bands.
int32_t fromDeviceStatus(uint16_t status) { return status < 1000 ? -6000 - status : -6000; }

// The byte argument bounds the result: 3 gives -7003, 255 gives -7255.
int32_t fromSecureChannelError(uint8_t errorCode) { return -7000 - errorCode; }

// Status 1 gives -8001; the byte argument keeps results between -8000 and -8255.
int32_t fromNepoStatus(uint8_t status) { return -8000 - status; }

}  // namespace KVTokenErrors
