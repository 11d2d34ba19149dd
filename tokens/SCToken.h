#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ManageableDevice.h"

// The secure-channel token every transport implements. A transport subclasses SCToken, makes
// its tokens with std::make_shared and hands them to the DeviceManager through a TokenFactory.
//
// Threads: transmit, getName, ping and getProperty run under the token's DeviceLock on a
// worker; abort comes from another thread, without the lock, while transmit runs, and must
// make that transmit end (normally with code -102).
class SCToken : public ManageableDevice, public std::enable_shared_from_this<SCToken> {
public:
    // A failed token operation. code is one of the transport codes (-100 ... -112, -999);
    // deviceStatus (-888) carries the device's error status and the token that answered it.
    class ErrorException : public std::exception {
    public:
        static constexpr int32_t deviceStatus = -888;

        explicit ErrorException(int32_t code) : code(code) {}
        ErrorException(std::shared_ptr<SCToken> source, int32_t status)
            : code(deviceStatus), status(status), source(std::move(source)) {}

        int32_t code;
        int32_t status = 0;
        std::shared_ptr<SCToken> source;
    };

    // Sends one complete encoded message and returns the token's complete answer, within the
    // time-out for the whole exchange. Throws ErrorException.
    virtual std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) = 0;
    virtual std::string getName() = 0;
    // Throws ErrorException when the token does not answer.
    virtual void ping() = 0;
    // Cancels the running exchange; throws ErrorException (-100 when an abort already runs,
    // -112 when the token cannot abort).
    virtual void abort() = 0;

    // The property's value, from the cache for the cacheable ids. Throws what requestProperty throws.
    std::vector<uint8_t> getProperty(uint8_t propertyId, std::chrono::milliseconds timeout);
    // Reads the property from the token (function 1) and checks the reply as a function
    // response to this very request: -105 for any mismatch or a non-zero status, -104 when it
    // holds no property. A nonce that cannot be drawn gives KVTokenErrors::Exception -5515.
    std::vector<uint8_t> requestProperty(uint8_t propertyId, std::chrono::milliseconds timeout);

protected:
    SCToken() = default;
    ~SCToken() = default;

private:
    std::map<uint8_t, std::vector<uint8_t>> propertyCache;
};

// Marker base of the tokens whose device status (-888) is a NEPO error status.
class NepoStatusSource {
protected:
    ~NepoStatusSource() = default;
};

// Property ids whose values are cached for the life of a token object.
bool isCacheableProperty(uint8_t propertyId);
