/*
 * Wraps a function body in a secure channel message and checks the reply against that request,
 * turning every failure into a KVTokenErrors::Exception. buildFunctionRequest encodes the body
 * into encoded and then encodes the whole message into the same buffer. The returned request is
 * kept by the caller and passed to checkFunctionResponse, which compares the reply's version,
 * protection type and nonce with it.
 */
#include "FunctionExchange.h"

#include "KVTokenErrors.h"

namespace {

// A zero code means success; any other code becomes an exception.
void throwIf(int32_t code) {
    if (code != 0)
        throw KVTokenErrors::Exception(code);
}

}  // namespace

SecureChannelMessage buildFunctionRequest(const FunctionMessage& body, const std::string& serial,
                                          ByteBuffer& encoded) {
    using namespace KVTokenErrors;
    // The body bytes go into encoded first; the encoded message then also goes into encoded below.
    throwIf(fromBodyCodec(body.encode(encoded), request));
    SecureChannelMessage message;
    message.setVersion(0);
    message.setMessageType(SecureChannelMessage::functionRequest);
    message.setProtectionType(0);
    message.setSerial(serial);
    // The nonce buffer has 8 bytes of capacity. If generateNonce reports failure, the code is
    // -5515.
    ByteBuffer nonce(8);
    if (!generateNonce(nonce))
        throw Exception(-5515);
    throwIf(fromSecureChannelCodec(message.setNonce(nonce), request));
    message.setPayload(encoded);
    throwIf(fromSecureChannelCodec(message.encode(encoded), request));
    return message;
}

FunctionMessage checkFunctionResponse(const ByteBuffer& reply, const SecureChannelMessage& request,
                                      uint16_t functionId, const std::string& tokenSerial) {
    using KVTokenErrors::Exception;
    SecureChannelMessage response;
    if (response.decode(reply) != 0)
        throw Exception(-5324);
    // The checks run in a fixed order, so a reply that is wrong in several ways reports the first
    // check that fails.
    if (response.getVersion() != request.getVersion())
        throw Exception(-5322);
    if (response.getMessageType() == SecureChannelMessage::errorMessage) {
        const uint8_t error = response.errorCode();
        // The error byte travels as the code itself; 0 would read as success.
        throw Exception(error == 0 ? KVTokenErrors::fromSecureChannelError(0) : error, response.errorText());
    }
    if (response.getMessageType() != SecureChannelMessage::functionResponse)
        throw Exception(-5319);
    if (response.getProtectionType() != request.getProtectionType())
        throw Exception(-5321);
    if (response.getSerial() != tokenSerial)
        throw Exception(-5323);
    // The nonce must match the request's nonce, which ties this reply to this request.
    if (!response.getNonce().equals(request.getNonce()))
        throw Exception(-5320);
    FunctionMessage body;
    // Body codec codes are mapped here with the response side, whereas buildFunctionRequest maps
    // them with the request side.
    const int32_t decoded = KVTokenErrors::fromBodyCodec(body.decode(response.getPayload()), KVTokenErrors::response);
    if (decoded != 0)
        throw Exception(decoded);
    if (body.getFunctionId() != functionId)
        throw Exception(-5327);
    // A nonzero device status becomes its mapped code, carried with the status text.
    if (body.getStatus() != 0)
        throw Exception(KVTokenErrors::fromDeviceStatus(body.getStatus()), body.statusText());
    return body;
}
