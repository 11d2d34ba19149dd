/*
 * A SimulatedToken answers request frames from its TokenScenario. reply decodes the frame and the
 * function request, looks up the answer and applies the scenario's faults, and exchange adds the
 * timing faults on top of reply. One mutex guards the scenario, the received requests and the
 * abort flag, and the condition variable lets abort from another thread end a waiting exchange.
 */
#include "SimulatedToken.h"

#include <fstream>

namespace simtoken {

SimulatedToken::SimulatedToken(TokenScenario scenario) : current(std::move(scenario)) {}

void SimulatedToken::setFaults(const Faults& faults) {
    // Replaces all faults at once under the lock. An exchange that is already past reply still
    // reads the new timing faults.
    std::lock_guard<std::mutex> guard(mutex);
    current.faults = faults;
}

std::vector<Bytes> SimulatedToken::requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

// The caller must hold the mutex. Error messages are type 63 with version 0 and a one-byte
// payload, and they apply replySerial but neither replyVersion nor flipNonce. After a too-short
// frame the nonce is empty, and writeMessage pads it to eight zero bytes.
Bytes SimulatedToken::errorReply(const ReadResult& read, int error) const {
    WireMessage message;
    message.version = 0;
    message.type = 63;
    message.serial = current.faults.replySerial.value_or(current.serial);
    message.nonce = read.message.nonce;
    message.payload = {static_cast<uint8_t>(error)};
    return writeMessage(message);
}

Bytes SimulatedToken::reply(const Bytes& request) {
    std::lock_guard<std::mutex> guard(mutex);
    // Every request is recorded and logged before any check, so malformed requests also show up in
    // requests() and in the log file.
    received.push_back(request);
    if (!current.requestLog.empty())
        std::ofstream(current.requestLog, std::ios::app) << toHex(request) << "\n";

    const Faults& faults = current.faults;
    // Checks run in order: frame header, serial, function request body, then the errorCode fault.
    // A bad request therefore gets its own error even when errorCode is set.
    const ReadResult read = readMessage(request);
    if (read.error != 0)
        return errorReply(read, read.error);
    if (read.message.serial != current.serial)
        return errorReply(read, 6);
    const auto function = readFunctionRequest(read.message.payload);
    if (!function)
        return errorReply(read, 4);
    if (faults.errorCode)
        return errorReply(read, *faults.errorCode);

    FunctionAnswer answer;
    if (function->functionId == 1) {
        // The property id is the first property's single byte. With no property, or a first
        // property longer than one byte, the lookup key is -1.
        const int propertyId = function->properties.empty() || function->properties[0].size() != 1
                                   ? -1
                                   : function->properties[0][0];
        const auto found = current.properties.find(propertyId);
        if (found == current.properties.end())
            answer.status = 4;
        else
            answer.properties = {found->second};
    } else {
        const auto found = current.functions.find(function->functionId);
        if (found == current.functions.end())
            answer.status = 255;
        else
            answer = found->second;
    }
    // The status fault overrides both the scenario's status and the 4 or 255 given for a missing
    // answer.
    if (faults.status)
        answer.status = *faults.status;
    if (faults.extraProperty)
        answer.properties.push_back(*faults.extraProperty);

    WireMessage message;
    message.version = faults.replyVersion.value_or(0);
    message.type = 35;
    message.serial = faults.replySerial.value_or(current.serial);
    message.nonce = read.message.nonce;
    // A frame that passed readMessage always has eight nonce bytes, so back() has an element.
    if (faults.flipNonce)
        message.nonce.back() ^= 0xFF;
    message.payload =
        writeFunctionResponse(faults.replyFunctionId.value_or(function->functionId), answer.status, answer.properties);
    return writeMessage(message);
}

SimulatedToken::Exchange SimulatedToken::exchange(const Bytes& request, std::chrono::milliseconds timeout) {
    // The reply is built and logged before any waiting, so an exchange that times out or is
    // aborted still counts as received. reply takes the lock itself, which is why the lock is
    // taken here only afterwards.
    Exchange result{Outcome::replied, reply(request)};
    std::unique_lock<std::mutex> lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    const auto replyAt = current.faults.holdUntilAbort
                             ? std::chrono::steady_clock::time_point::max()
                             : start + std::chrono::milliseconds(current.faults.lateReplyMs);
    // A pending abort wins, including one that arrived before this exchange. When replyAt equals
    // the deadline, the reply wins. With lateReplyMs at 0 the reply returns on the first pass.
    // wait_until can wake early, so the loop checks again.
    while (!abortRequested) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= replyAt)
            return result;
        if (now >= deadline)
            return {Outcome::timedOut, {}};
        wake.wait_until(lock, std::min(replyAt, deadline));
    }
    // Clearing the flag makes one abort end exactly one exchange.
    abortRequested = false;
    return {Outcome::aborted, {}};
}

void SimulatedToken::abort() {
    std::lock_guard<std::mutex> guard(mutex);
    abortRequested = true;
    wake.notify_all();
}

}  // namespace simtoken
