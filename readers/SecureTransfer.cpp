/*
 * Implements the secure-transfer commands of SCReaderConnection. Each command sends a fixed header
 * plus hex data through transmit. The reply string's first two digits give a reply type and its
 * last four the status word. Listing methods and init are single queries. Sign splits the
 * structure into pieces of up to 500 digits, each tagged with a sequence byte, then keeps fetching
 * while the card signals more response data. Results keep the status word in resultCode and the
 * payload in stxData.
 */
#include "ReaderStatus.h"
#include "SCReaderConnection.h"
#include "TextConversions.h"

namespace {

const std::string StxHeader = "F195F7E4";
constexpr size_t MaxPieceDigits = 500;
constexpr size_t MinStructureDigits = 8;
constexpr size_t MethodIdDigits = 16;
constexpr size_t MinQueryReplyDigits = 14;
constexpr size_t MaxResponseDigits = 2 * 64 * 1024;

// Judges one sign reply: its status word and its type byte; 0 when both can be read.
int32_t judgeSignReply(const std::string& reply, SCReaderResult& result, std::string& type) {
    // A reply shorter than 4 digits has no status word.
    if (reply.size() < 4)
        return readerstatus::CommandFailed;
    result.resultCode = reply.substr(reply.size() - 4);
    if (result.resultCode != "9000")
        return readerstatus::CardCommandFailed;
    // At least 6 digits are needed: 2 for the type and 4 for the status word.
    if (reply.size() < 6)
        return readerstatus::CommandFailed;
    type = reply.substr(0, 2);
    return readerstatus::Success;
}

// Strips the type and the status word. For example, "00ABCD9000" has 10 digits, so substr(2, 4)
// gives "ABCD". Callers ensure the reply has at least 6 digits.
std::string payloadOf(const std::string& reply) {
    return reply.substr(2, reply.size() - 6);
}

}  // namespace

SCReaderResult SCReaderConnection::secureTransferQuery(const std::string& command, const std::string& replyType) {
    SCReaderResult result;
    const std::string reply = transmit(command);
    if (reply.size() < 4) {
        result.code = readerstatus::CommandFailed;
        return result;
    }
    result.resultCode = reply.substr(reply.size() - 4);
    if (result.resultCode != "9000") {
        result.code = readerstatus::CardCommandFailed;
        return result;
    }
    // Even with 9000, a reply shorter than 14 digits or with the wrong leading type fails.
    if (reply.size() < MinQueryReplyDigits || reply.compare(0, 2, replyType) != 0) {
        result.code = readerstatus::CommandFailed;
        return result;
    }
    result.stxData = payloadOf(reply);
    return result;
}

SCReaderResult SCReaderConnection::secureTransferGetMethods() {
    if (!hasCard()) {
        SCReaderResult result;
        result.code = readerstatus::NoCardConnection;
        return result;
    }
    return secureTransferQuery(StxHeader + "01FF", "FF");
}

SCReaderResult SCReaderConnection::secureTransferInit(std::string stxInit) {
    SCReaderResult result;
    // Checks run in this order, so a wrong-length method id fails as StxMethodInvalid even with no
    // card connected.
    if (stxInit.size() != MethodIdDigits)
        result.code = readerstatus::StxMethodInvalid;
    else if (!isHexDigits(stxInit))
        result.code = readerstatus::ApduInvalidChars;
    else if (!hasCard())
        result.code = readerstatus::NoCardConnection;
    else
        return secureTransferQuery(StxHeader + "09FE" + stxInit, "FE");
    return result;
}

SCReaderResult SCReaderConnection::secureTransferSign(std::string stxStructure) {
    SCReaderResult result;
    // The structure must be whole bytes, so an even digit count, and at least 8 digits long.
    if (stxStructure.size() % 2 != 0 || stxStructure.size() < MinStructureDigits) {
        result.code = readerstatus::StxStructureInvalid;
        return result;
    }
    if (!isHexDigits(stxStructure)) {
        result.code = readerstatus::ApduInvalidChars;
        return result;
    }
    // One transaction covers every piece and every follow-up fetch. If the transaction cannot
    // begin, this is reported as NoCardConnection.
    TransactionGuard guard(*this);
    if (!guard.began) {
        result.code = readerstatus::NoCardConnection;
        return result;
    }

    std::string type;
    // For example, 1200 digits go as pieces at 0 ("01", 500 digits), 500 ("03", 500 digits) and
    // 1000 ("02", 200 digits). A structure of 400 digits goes as a single piece tagged "00".
    for (size_t at = 0; at < stxStructure.size(); at += MaxPieceDigits) {
        const bool first = at == 0;
        const bool last = stxStructure.size() - at <= MaxPieceDigits;
        const std::string sequence = last ? (first ? "00" : "02") : (first ? "01" : "03");
        const std::string data = sequence + stxStructure.substr(at, MaxPieceDigits);
        const std::string reply = transmit(StxHeader + lengthHex(data) + data);
        if ((result.code = judgeSignReply(reply, result, type)) != readerstatus::Success)
            return result;
        if (!last) {
            // Every piece except the last must be acknowledged with type "10".
            if (type != "10") {
                result.code = readerstatus::StxSequenceError;
                return result;
            }
            continue;
        }
        // After the last piece, "00" ends the response and "01" means more remains to fetch.
        if (type != "00" && type != "01") {
            result.code = readerstatus::StxSequenceError;
            return result;
        }
        result.stxData = payloadOf(reply);
    }

    // Each fetch returns "03" while more follows and "02" for the final part; the payloads are
    // appended in order.
    while (type == "01" || type == "03") {
        const std::string reply = transmit(StxHeader + "0110");
        if ((result.code = judgeSignReply(reply, result, type)) != readerstatus::Success)
            return result;
        if (type != "03" && type != "02") {
            result.code = readerstatus::StxSequenceError;
            return result;
        }
        result.stxData += payloadOf(reply);
        // A reader that never ends its response must not hold the worker for ever.
        if (type == "03" && result.stxData.size() > MaxResponseDigits) {
            result.code = readerstatus::StxSequenceError;
            return result;
        }
    }
    result.code = readerstatus::Success;
    return result;
}
