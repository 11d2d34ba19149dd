#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceManager.h"
#include "DonglePairing.h"
#include "FunctionMessage.h"
#include "SecureChannelMessage.h"
#include "core/Context.h"

// The outcome of one "kvtoken" operation: its own status pair and result, so concurrent
// requests of one connection never read each other's outcome.
struct KVTokenResult {
    int32_t returnCode = 0;
    std::string returnMessage = "OK";
    // The operation's text result: property value, OTP, challenge or response message.
    std::string value;
};

struct KVTokenParseResult : KVTokenResult {
    int32_t functionId = 0;
    std::string messageSignature;
};

struct KVTokenListResult : KVTokenResult {
    std::map<std::string, std::string> devices;  // serial to name
};

struct KVTokenPairingResult : KVTokenResult {
    PairingState pairing;
};

// The "kvtoken" context of one connection: the chosen token (by serial), the results of the
// last operations, and one device operation at a time (try-locked, -5300 when busy).
class KVTokenContext : public Context {
public:
    KVTokenContext(std::shared_ptr<DeviceManager> manager, std::shared_ptr<DonglePairing> pairing);

    // Raises the aborted flag and aborts the chosen token while an operation runs; never throws.
    void abort() override;
    bool isAborted() override { return aborted; }
    bool isBusy() override;

    KVTokenListResult getDeviceList();
    KVTokenResult initialize(const std::string& serial);
    KVTokenResult getProperty(uint16_t propertyId);
    KVTokenResult setLanguage(uint16_t languageId);
    KVTokenResult generateResponseOnlyOTP(uint16_t cryptoAppIndex);
    KVTokenResult getTimeChallenge();
    KVTokenResult getPinUnlockChallenge();
    KVTokenResult setPinUnlockResponse(const std::string& response);
    KVTokenResult initiatePinChange();
    KVTokenResult transmitRequestMessage(const std::string& request);
    KVTokenParseResult parseResponseMessage(const std::string& response, const std::string& request);
    KVTokenResult abortToken(const std::string& serial);
    KVTokenPairingResult tollanInitializePairing();
    KVTokenPairingResult tollanFinalizePairing();
    KVTokenPairingResult tollanRemovePairings();

    // Copies of the fields the operations leave behind.
    std::string getCurrentSerial() const;
    int32_t getReturnCode() const;
    std::string getReturnMessage() const;

private:
    struct Status {
        int32_t code;
        std::string message;
    };
    using Steps = std::function<Status()>;
    using ValueReader = std::function<std::string()>;

    // The frame of a device operation: try-lock (-5300), the steps, the caught exceptions as the
    // status pair; value is read before the operation lock is released.
    KVTokenResult deviceOperation(const Steps& steps, const ValueReader& value);
    // The steps with the exceptions of the lower layers turned into the status pair.
    Status caught(const Steps& steps);
    Status setStatus(Status status);
    Status setStatus(int32_t code);
    std::string field(const std::string& member) const;

    // Encodes the body, wraps it for the chosen token, exchanges it, checks the reply.
    FunctionMessage functionRequest(const FunctionMessage& body);
    Status requestWithoutResult(const FunctionMessage& body);
    // The first property of the reply.
    Status requestWithResult(const FunctionMessage& body, ByteBuffer& result);
    SecureChannelMessage buildRequest(const FunctionMessage& body, const std::string& serial, ByteBuffer& buffer);
    FunctionMessage checkResponse(const ByteBuffer& reply, const SecureChannelMessage& request, uint16_t functionId,
                                  const std::string& tokenSerial);
    SecureChannelMessage decodeMessage(const std::string& text, bool isResponse);
    KVTokenPairingResult pairingOperation(const std::function<void(DonglePairing&, PairingState&)>& operation);
    std::string chosenSerial() const;

    const std::shared_ptr<DeviceManager> manager;
    const std::shared_ptr<DonglePairing> pairing;

    // Guards every field below; held only briefly, never while a token exchanges messages.
    mutable std::mutex fieldsMutex;
    std::string currentSerial;
    int32_t returnCode = 0;
    std::string returnMessage;
    std::string otp;
    std::string responseMessage;
    int32_t functionId = 0;
    std::string messageSignature;
    std::string propertyValue;
    std::map<std::string, std::string> deviceNames;
    PairingState pairingState;

    // One operation at a time, taken only by try-lock. Whether one runs is read from operating,
    // so that asking (isBusy, after each request) never makes a page's next request find the
    // mutex held.
    class OperationLock {
    public:
        explicit OperationLock(KVTokenContext& context);
        ~OperationLock();
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;
        bool held() const { return lock.owns_lock(); }

    private:
        std::unique_lock<std::mutex> lock;
        std::atomic<bool>& operating;
    };
    std::mutex operationMutex;
    std::atomic<bool> operating{false};
    std::atomic<bool> aborted{false};
};
