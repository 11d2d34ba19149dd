/*
 * Carries out a context's calls against DeviceManager tokens and the dongle's pairing operations.
 * Every outcome is reported as a code and message that also become the context's last return code
 * and message. Device calls go through deviceOperation, which holds the operation lock for the
 * whole call, runs the steps under caught to turn exceptions into codes, and reads the result
 * value last. fieldsMutex guards the remembered fields that abort and the getters read from other
 * threads. Exchanges with a token run while a DeviceLock holds it, and calls that need a device
 * return -5310 until initialize has chosen a serial.
 */
#include "KVTokenContext.h"

#include <algorithm>
#include <cctype>

#include "DeviceExceptions.h"
#include "FunctionExchange.h"
#include "KVTokenErrors.h"

namespace {

using namespace std::chrono_literals;

// These timeouts are passed to the token: 30 s for a property read, and 5 min for a function
// exchange or a raw transmit.
constexpr auto propertyTimeout = 30000ms;
constexpr auto exchangeTimeout = 300000ms;

enum FunctionId : uint16_t {
    timeChallenge = 3,
    setLanguageId = 5,
    pinUnlockChallenge = 6,
    pinUnlockResponse = 7,
    responseOnlyOtp = 8,
    pinChange = 14,
};

// initialize accepts only serials of exactly ten characters that isdigit accepts.
bool isTenDigits(const std::string& serial) {
    return serial.size() == 10 &&
           std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

FunctionMessage functionBody(uint16_t id) {
    FunctionMessage body;
    body.setFunctionId(id);
    return body;
}

// The text as bytes: hexadecimal text becomes its bytes, any other text stays as it is.
ByteBuffer hexOrText(const std::string& text) {
    // hexDecode leaves non-hex text unchanged. For example, "0A1B" becomes the bytes 0x0A 0x1B,
    // while "hello" stays five bytes.
    ByteBuffer buffer = ByteBuffer::of(text);
    buffer.hexDecode();
    return buffer;
}

std::string hexText(const ByteBuffer& bytes) {
    // A copy is taken because hexEncode rewrites its buffer; for example, the bytes 0x0A 0xFF give
    // "0AFF".
    ByteBuffer text = bytes;
    text.hexEncode();
    return text.toString();
}

}  // namespace

KVTokenContext::KVTokenContext(std::shared_ptr<DeviceManager> devices, std::shared_ptr<DonglePairing> dongle)
    : manager(std::move(devices)), pairing(std::move(dongle)) {}

void KVTokenContext::abort() {
    // The flag is set first, so an operation polling isAborted sees it even when no token abort
    // follows.
    aborted = true;
    try {
        // The token is aborted only while an operation holds the context, and it is looked up by
        // the chosen serial. Any exception from that lookup or from the abort is swallowed.
        if (isBusy())
            manager->getToken(chosenSerial())->abort();
    } catch (...) {
    }
}

bool KVTokenContext::isBusy() { return operating; }

// operationMutex is try-locked without waiting. Only the holder sets operating and clears it on
// destruction, so a second concurrent call neither waits nor clears the first call's flag.
KVTokenContext::OperationLock::OperationLock(KVTokenContext& context)
    : lock(context.operationMutex, std::try_to_lock), operating(context.operating) {
    if (lock.owns_lock())
        operating = true;
}

KVTokenContext::OperationLock::~OperationLock() {
    if (lock.owns_lock())
        operating = false;
}

std::string KVTokenContext::getCurrentSerial() const { return chosenSerial(); }

int32_t KVTokenContext::getReturnCode() const {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    return returnCode;
}

std::string KVTokenContext::getReturnMessage() const {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    return returnMessage;
}

std::string KVTokenContext::chosenSerial() const {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    return currentSerial;
}

// The member is copied under fieldsMutex, so value readers get a whole string even while another
// thread writes it.
std::string KVTokenContext::field(const std::string& member) const {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    return member;
}

KVTokenContext::Status KVTokenContext::setStatus(Status status) {
    std::lock_guard<std::mutex> guard(fieldsMutex);
    returnCode = status.code;
    returnMessage = status.message;
    return status;
}

KVTokenContext::Status KVTokenContext::setStatus(int32_t code) { return setStatus({code, KVTokenErrors::message(code)}); }

// Turns the exceptions of device steps into recorded statuses: DeviceNotFoundException gives
// -5311, DeviceInUseException gives -5300, and token errors go through fromTokenError. Exceptions
// of any other type are not caught here.
KVTokenContext::Status KVTokenContext::caught(const Steps& steps) {
    try {
        return setStatus(steps());
    } catch (const KVTokenErrors::Exception& e) {
        return setStatus({e.code, e.message});
    } catch (const SCToken::ErrorException& e) {
        return setStatus(KVTokenErrors::fromTokenError(e));
    } catch (const DeviceNotFoundException&) {
        return setStatus(-5311);
    } catch (const DeviceInUseException&) {
        return setStatus(-5300);
    }
}

KVTokenResult KVTokenContext::deviceOperation(const Steps& steps, const ValueReader& value) {
    const OperationLock operation(*this);
    // Without the operation lock the steps do not run and -5300 is recorded, the same code a busy
    // device gives.
    const Status status = operation.held() ? caught(steps) : setStatus(-5300);
    KVTokenResult result;
    result.returnCode = status.code;
    result.returnMessage = status.message;
    // The value is read while the operation lock is still held, and also on failure. A failed call
    // therefore reports the field as the steps left it.
    result.value = value ? value() : std::string();
    return result;
}

KVTokenListResult KVTokenContext::getDeviceList() {
    {
        std::lock_guard<std::mutex> guard(fieldsMutex);
        // The names are cleared first, so a failed listing leaves none.
        deviceNames.clear();
    }
    Status status{0, "OK"};
    try {
        std::map<std::string, std::string> names;
        // Names are collected into a local map and published only when every token has one. An
        // empty name gives -5505.
        for (const std::string& serial : manager->refresh()) {
            const std::string name = manager->getToken(serial)->getName();
            if (name.empty())
                throw KVTokenErrors::Exception(-5505);
            names[serial] = name;
        }
        std::lock_guard<std::mutex> guard(fieldsMutex);
        deviceNames = names;
    } catch (const InvalidDeviceIdentifier&) {
        status = {-5504, KVTokenErrors::message(-5504)};
    } catch (const DeviceNotFoundException&) {
        // A refresh of another connection took the token away after this one listed it.
        status = {-5311, KVTokenErrors::message(-5311)};
    } catch (const KVTokenErrors::Exception& e) {
        status = {e.code, e.message};
    }
    setStatus(status);
    KVTokenListResult result;
    result.returnCode = status.code;
    result.returnMessage = status.message;
    if (status.code == 0) {
        std::lock_guard<std::mutex> guard(fieldsMutex);
        result.devices = deviceNames;
    }
    return result;
}

KVTokenResult KVTokenContext::initialize(const std::string& serial) {
    return deviceOperation(
        [&]() -> Status {
            // The serial is checked for form first, then for presence through getToken, which
            // throws DeviceNotFoundException (-5311). Only after both checks is it remembered.
            if (!isTenDigits(serial))
                return {-5312, KVTokenErrors::message(-5312)};
            manager->getToken(serial);
            std::lock_guard<std::mutex> guard(fieldsMutex);
            currentSerial = serial;
            return {0, "Device " + serial + " initialized"};
        },
        nullptr);
}

KVTokenResult KVTokenContext::getProperty(uint16_t propertyId) {
    return deviceOperation(
        [&]() -> Status {
            const std::string serial = chosenSerial();
            if (serial.empty())
                return {-5310, KVTokenErrors::message(-5310)};
            // The device stays locked for the whole property read and is released at the end of
            // the steps.
            DeviceLock held = manager->lock(serial);
            // Only the low byte of propertyId is sent; for example, 0x0103 reads property 3.
            const std::vector<uint8_t> value =
                held.token().getProperty(static_cast<uint8_t>(propertyId & 0xFF), propertyTimeout);
            std::lock_guard<std::mutex> guard(fieldsMutex);
            propertyValue.assign(value.begin(), value.end());
            return {0, "OK"};
        },
        [this] { return field(propertyValue); });
}

SecureChannelMessage KVTokenContext::buildRequest(const FunctionMessage& body, const std::string& serial,
                                                  ByteBuffer& buffer) {
    return buildFunctionRequest(body, serial, buffer);
}

FunctionMessage KVTokenContext::checkResponse(const ByteBuffer& reply, const SecureChannelMessage& request,
                                              uint16_t id, const std::string& tokenSerial) {
    return checkFunctionResponse(reply, request, id, tokenSerial);
}

FunctionMessage KVTokenContext::functionRequest(const FunctionMessage& body) {
    const std::string serial = chosenSerial();
    if (serial.empty())
        throw KVTokenErrors::Exception(-5310);
    ByteBuffer buffer(128);
    // The request is built before the device is locked. Only the transmit runs under the
    // DeviceLock, and that lock is released before the reply is checked.
    const SecureChannelMessage request = buildRequest(body, manager->getToken(serial)->getSerial(), buffer);
    std::vector<uint8_t> reply;
    std::string tokenSerial;
    {
        DeviceLock held = manager->lock(serial);
        tokenSerial = held.token().getSerial();
        reply = held.token().transmit(buffer.toVector(), exchangeTimeout);
    }
    // assign reallocates buffer to exactly the reply's length.
    buffer.assign(reply);
    return checkResponse(buffer, request, body.getFunctionId(), tokenSerial);
}

KVTokenContext::Status KVTokenContext::requestWithoutResult(const FunctionMessage& body) {
    // A function without a result must answer with no properties; any property gives -5500.
    if (functionRequest(body).propertyCount() != 0)
        return {-5500, KVTokenErrors::message(-5500)};
    return {0, "OK"};
}

KVTokenContext::Status KVTokenContext::requestWithResult(const FunctionMessage& body, ByteBuffer& result) {
    const FunctionMessage response = functionRequest(body);
    if (response.propertyCount() == 0)
        return {-5500, KVTokenErrors::message(-5500)};
    // Only the first property is the result, and any further properties are ignored.
    result = response.getProperty(0);
    return {0, "OK"};
}

KVTokenResult KVTokenContext::setLanguage(uint16_t languageId) {
    return deviceOperation(
        [&] {
            FunctionMessage body = functionBody(setLanguageId);
            ByteBuffer language;
            // Writes two bytes, big-endian, into an empty buffer; for example, 0x0409 becomes 0x04
            // 0x09.
            language.putUInt16(languageId, 0);
            body.addProperty(language);
            return requestWithoutResult(body);
        },
        nullptr);
}

KVTokenResult KVTokenContext::generateResponseOnlyOTP(uint16_t cryptoAppIndex) {
    return deviceOperation(
        [&]() -> Status {
            if (chosenSerial().empty())
                return {-5310, KVTokenErrors::message(-5310)};
            {
                std::lock_guard<std::mutex> guard(fieldsMutex);
                // The OTP is cleared before the request, so a failed request reports an empty OTP.
                otp.clear();
            }
            FunctionMessage body = functionBody(responseOnlyOtp);
            // Only the low byte of the index is sent.
            body.addProperty(static_cast<uint8_t>(cryptoAppIndex & 0xFF));
            ByteBuffer value;
            const Status status = requestWithResult(body, value);
            if (status.code == 0) {
                const std::string bytes = value.toString();
                std::lock_guard<std::mutex> guard(fieldsMutex);
                // The OTP is cut at the first zero byte, so "123456" followed by zeros gives
                // "123456". When there is no zero byte, npos keeps the whole text.
                otp = bytes.substr(0, bytes.find('\0'));
            }
            return status;
        },
        [this] { return field(otp); });
}

KVTokenResult KVTokenContext::getTimeChallenge() {
    // challenge lives in this frame; the value reader returns it after the steps, and it is set
    // only on success.
    std::string challenge;
    return deviceOperation(
        [&] {
            ByteBuffer value;
            const Status status = requestWithResult(functionBody(timeChallenge), value);
            // The time challenge is returned as upper-case hex, while the PIN unlock challenge is
            // returned as raw text.
            if (status.code == 0)
                challenge = hexText(value);
            return status;
        },
        [&] { return challenge; });
}

KVTokenResult KVTokenContext::getPinUnlockChallenge() {
    std::string challenge;
    return deviceOperation(
        [&] {
            ByteBuffer value;
            const Status status = requestWithResult(functionBody(pinUnlockChallenge), value);
            if (status.code == 0)
                challenge = value.toString();
            return status;
        },
        [&] { return challenge; });
}

KVTokenResult KVTokenContext::setPinUnlockResponse(const std::string& response) {
    return deviceOperation(
        [&] {
            FunctionMessage body = functionBody(pinUnlockResponse);
            // The response text is sent as its own bytes, not hex-decoded.
            body.addProperty(ByteBuffer::of(response));
            return requestWithoutResult(body);
        },
        nullptr);
}

KVTokenResult KVTokenContext::initiatePinChange() {
    return deviceOperation([&] { return requestWithoutResult(functionBody(pinChange)); }, nullptr);
}

KVTokenResult KVTokenContext::transmitRequestMessage(const std::string& request) {
    // An empty request is refused without taking the operation lock; the value returned is the
    // last response message.
    if (request.empty()) {
        const Status status = setStatus(-5326);
        KVTokenResult result;
        result.returnCode = status.code;
        result.returnMessage = status.message;
        result.value = field(responseMessage);
        return result;
    }
    return deviceOperation(
        [&]() -> Status {
            const std::string serial = chosenSerial();
            if (serial.empty())
                return {-5310, KVTokenErrors::message(-5310)};
            {
                std::lock_guard<std::mutex> guard(fieldsMutex);
                responseMessage.clear();
            }
            // Hex text is sent as the bytes it encodes, and other text is sent as it is.
            const ByteBuffer bytes = hexOrText(request);
            // A lone hex digit decodes to nothing: there is no message to send.
            if (bytes.empty())
                return {-5326, KVTokenErrors::message(-5326)};
            std::vector<uint8_t> reply;
            {
                DeviceLock held = manager->lock(serial);
                reply = held.token().transmit(bytes.toVector(), exchangeTimeout);
            }
            // The reply always comes back as upper-case hex, whatever form the request took.
            const std::string text = hexText(ByteBuffer::of(reply));
            std::lock_guard<std::mutex> guard(fieldsMutex);
            responseMessage = text;
            return {0, "OK"};
        },
        [this] { return field(responseMessage); });
}

SecureChannelMessage KVTokenContext::decodeMessage(const std::string& text, bool isResponse) {
    using namespace KVTokenErrors;
    SecureChannelMessage message;
    // Codec codes are mapped by side: the response side for a response, the request side for a
    // request.
    const int32_t decoded = fromSecureChannelCodec(message.decode(hexOrText(text)), isResponse ? response : request);
    if (decoded != 0)
        throw Exception(decoded);
    if (message.getMessageType() == SecureChannelMessage::errorMessage)
        throw Exception(fromSecureChannelError(message.errorCode()), message.errorText());
    return message;
}

KVTokenParseResult KVTokenContext::parseResponseMessage(const std::string& responseText,
                                                        const std::string& requestText) {
    // No device is involved: this only decodes the two texts, so it needs no chosen serial and
    // takes no DeviceLock.
    const OperationLock operation(*this);
    Status status{0, "OK"};
    if (!operation.held()) {
        status = {-5300, KVTokenErrors::message(-5300)};
    } else if (responseText.empty()) {
        status = {-5316, KVTokenErrors::message(-5316)};
    } else if (requestText.empty()) {
        status = {-5326, KVTokenErrors::message(-5326)};
    } else {
        {
            std::lock_guard<std::mutex> guard(fieldsMutex);
            // The fields are reset first, so a parse that fails before the id is taken reports id
            // 0 and no signature.
            functionId = 0;
            messageSignature.clear();
        }
        try {
            // The request is decoded before the response, so a bad request text is the one
            // reported.
            const SecureChannelMessage request = decodeMessage(requestText, false);
            const SecureChannelMessage response = decodeMessage(responseText, true);
            // Only the response carries a function response body; a request body has no status.
            FunctionMessage body;
            // Only an unprotected response has its body decoded, so a body or status failure is
            // reported before the header checks. A protected response fails those checks with
            // -5321.
            if (response.getProtectionType() == 0) {
                const int32_t decoded =
                    KVTokenErrors::fromBodyCodec(body.decode(response.getPayload()), KVTokenErrors::response);
                if (decoded != 0)
                    throw KVTokenErrors::Exception(decoded);
                if (body.getStatus() != 0)
                    throw KVTokenErrors::Exception(KVTokenErrors::fromDeviceStatus(body.getStatus()),
                                                   body.statusText());
            }
            if (response.getVersion() != request.getVersion())
                throw KVTokenErrors::Exception(-5322);
            if (response.getMessageType() != SecureChannelMessage::functionResponse)
                throw KVTokenErrors::Exception(-5319);
            if (response.getProtectionType() != 0)
                throw KVTokenErrors::Exception(-5321);
            if (response.getSerial() != request.getSerial())
                throw KVTokenErrors::Exception(-5323);
            if (!response.getNonce().equals(request.getNonce()))
                throw KVTokenErrors::Exception(-5320);
            const uint16_t id = body.getFunctionId();
            // Only function ids 4, 9 and 11 are accepted. Id 4 carries no signature, while 9 and
            // 11 must carry one as their first property.
            if (id != 4 && id != 9 && id != 11)
                throw KVTokenErrors::Exception(-5327);
            std::lock_guard<std::mutex> guard(fieldsMutex);
            functionId = id;
            // functionId is already stored, so a missing signature gives -5500 while still
            // reporting the id.
            if (id != 4) {
                if (body.propertyCount() == 0)
                    throw KVTokenErrors::Exception(-5500);
                messageSignature = body.getProperty(0).toString();
            }
        } catch (const KVTokenErrors::Exception& e) {
            status = {e.code, e.message};
        }
    }
    setStatus(status);
    KVTokenParseResult result;
    result.returnCode = status.code;
    result.returnMessage = status.message;
    // The fields are read under fieldsMutex after setStatus, so a concurrent call could change
    // them in between.
    std::lock_guard<std::mutex> guard(fieldsMutex);
    result.functionId = functionId;
    result.messageSignature = messageSignature;
    return result;
}

// Aborts by the given serial without taking the operation lock, and only when that device is busy;
// otherwise it records -8011. A DeviceNotFoundException from isBusy or getToken is not caught
// here.
KVTokenResult KVTokenContext::abortToken(const std::string& serial) {
    Status status{0, "Command aborted."};
    try {
        if (manager->isBusy(serial))
            manager->getToken(serial)->abort();
        else
            status = {-8011, KVTokenErrors::message(-8011)};
    } catch (const SCToken::ErrorException& e) {
        const int32_t code = KVTokenErrors::fromTokenError(e);
        status = {code, KVTokenErrors::message(code)};
    }
    setStatus(status);
    KVTokenResult result;
    result.returnCode = status.code;
    result.returnMessage = status.message;
    return result;
}

KVTokenPairingResult KVTokenContext::pairingOperation(
    const std::function<void(DonglePairing&, PairingState&)>& operation) {
    Status status{0, "OK"};
    {
        const OperationLock held(*this);
        try {
            // The operation lock being held gives -5300 and a missing dongle gives -9001, and both
            // are recorded as the status.
            if (!held.held())
                throw KVTokenErrors::Exception(-5300);
            if (!pairing)
                throw KVTokenErrors::Exception(-9001);
            // The operation works on a copy of the pairing state, which is stored back only when
            // it returns normally. A throwing operation therefore leaves the stored state as it
            // was.
            PairingState state = [this] {
                std::lock_guard<std::mutex> guard(fieldsMutex);
                return pairingState;
            }();
            operation(*pairing, state);
            std::lock_guard<std::mutex> guard(fieldsMutex);
            pairingState = state;
        } catch (const KVTokenErrors::Exception& e) {
            status = {e.code, e.message};
        }
    }
    setStatus(status);
    KVTokenPairingResult result;
    result.returnCode = status.code;
    result.returnMessage = status.message;
    std::lock_guard<std::mutex> guard(fieldsMutex);
    // The result carries the stored state, which a failure leaves unchanged.
    result.pairing = pairingState;
    return result;
}

KVTokenPairingResult KVTokenContext::tollanInitializePairing() {
    return pairingOperation([this](DonglePairing& dongle, PairingState& state) {
        // The dongle reads isAborted while it works, which lets abort() end a pairing in progress.
        dongle.initializePairing(state, [this] { return isAborted(); });
    });
}

KVTokenPairingResult KVTokenContext::tollanFinalizePairing() {
    return pairingOperation([this](DonglePairing& dongle, PairingState& state) {
        dongle.finalizePairing(state, [this] { return isAborted(); });
    });
}

KVTokenPairingResult KVTokenContext::tollanRemovePairings() {
    // Removal receives no abort check.
    return pairingOperation([](DonglePairing& dongle, PairingState& state) { dongle.removePairings(state); });
}
