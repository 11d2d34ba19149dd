/*
 * Drives one PC/SC context and at most one card handle through a PcscApi: it lists readers with
 * their card presence, connects to a reader and reads its ATR, brackets card work in transactions,
 * and sends APDUs. The shared state is context, card, activeProtocol and openTransactions;
 * releasing the context also clears card and the count, and disconnecting clears the count. The
 * expected order is construction, then initializeReader, then a TransactionGuard around transmit
 * calls, then close. The destructor also runs close before releasing the context.
 */
#include "SCReaderConnection.h"

#include "ReaderStatus.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr DWORD AnyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
constexpr LONG WindowsRetryResult = 1783;  // a stale binding handle, retried like a reset card
// Connect attempts are repeated only while the service reports itself absent or stopped.
constexpr int ConnectAttempts = 5;
// Each retry after a reset card or stale handle first reconnects in place.
constexpr int TransmitAttempts = 6;
constexpr DWORD ReplyBufferSize = 258;
// Once the bytes gathered through GET RESPONSE chaining pass this size, the reply is abandoned.
constexpr size_t MaxChainedReply = 64 * 1024;
// Longest wait, in milliseconds, for the card presence query in listReaders.
constexpr DWORD PresenceTimeoutMs = 1000;

std::string asciiLower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string asciiUpper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Matching is case-insensitive on two substrings, and matching readers never appear in listings.
bool isSkippedReader(const std::string& name) {
    const std::string lower = asciiLower(name);
    return lower.find("windows hello") != std::string::npos ||
           lower.find("microsoft uicc iso reader") != std::string::npos;
}

// True when the command's last byte is an Le: header and Le alone, or header, Lc, data and Le.
bool endsWithLe(const Bytes& command) {
    if (command.size() == 5)
        return true;
    if (command.size() < 7)
        return false;
    const size_t lc = command[4];
    // Example: 00 B0 00 00 10 (5 bytes) ends in an Le; 00 A4 04 00 02 3F 00 00 has Lc 2 and 8
    // bytes, so it does too; without the final 00 it has 7 bytes and gives false.
    return lc != 0 && command.size() == 5 + lc + 1;
}

}  // namespace

SCReaderConnection::SCReaderConnection(PcscApi& pcsc) : pcsc(pcsc) {
    // A failure here is not reported; each later call that needs the context tries again through
    // establishContext.
    establishContext();
}

SCReaderConnection::~SCReaderConnection() {
    // close runs first, so open transactions end and the card disconnects while the context is
    // still valid.
    close();
    releaseContext();
}

bool SCReaderConnection::establishContext() {
    if (context != 0)
        return true;
    SCARDCONTEXT established = 0;
    if (pcsc.establishContext(SCARD_SCOPE_SYSTEM, &established) != SCARD_S_SUCCESS)
        return false;
    context = established;
    return true;
}

void SCReaderConnection::releaseContext() {
    if (context == 0)
        return;
    pcsc.releaseContext(context);
    context = 0;
    // Releasing the context ends the card connection made in it.
    card = 0;
    openTransactions = 0;
}

std::vector<SCReader> SCReaderConnection::listReaders(bool withCardOnly, int32_t& status) {
    // status starts as NoContext, so the early return reports it; each later exit sets its own
    // code.
    status = readerstatus::NoContext;
    if (!establishContext())
        return {};
    std::string names;
    LONG result = pcsc.listReaders(context, names);
    // A stopped or absent service gets one fresh context and one more listing.
    if (result == SCARD_E_SERVICE_STOPPED || result == SCARD_E_NO_SERVICE) {
        releaseContext();
        if (!establishContext())
            return {};
        names.clear();
        result = pcsc.listReaders(context, names);
    }
    // No attached reader is not an error: the result is Success with an empty list.
    if (result == SCARD_E_NO_READERS_AVAILABLE) {
        status = readerstatus::Success;
        return {};
    }
    if (result != SCARD_S_SUCCESS) {
        status = readerstatus::InternalError;
        return {};
    }

    std::vector<std::string> kept;
    for (size_t start = 0; start < names.size();) {
        // std::min turns a missing final NUL (npos) into the end of the text, and an empty name
        // ends the list. Example: "A\0B\0\0" gives A and B.
        const size_t end = std::min(names.find('\0', start), names.size());
        if (end == start)
            break;
        std::string name = names.substr(start, end - start);
        if (!isSkippedReader(name))
            kept.push_back(std::move(name));
        start = end + 1;
    }
    status = readerstatus::Success;
    // pcsc-lite waits the whole time-out on an empty set, so ask only when a name remains.
    if (kept.empty())
        return {};

    std::vector<SCARD_READERSTATE> states(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        states[i] = SCARD_READERSTATE{};
        // szReader points into kept, which must outlive getStatusChange; SCARD_STATE_UNAWARE asks
        // for the current state without waiting for a change.
        states[i].szReader = kept[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    if (pcsc.getStatusChange(context, PresenceTimeoutMs, states.data(), states.size()) != SCARD_S_SUCCESS) {
        status = readerstatus::InternalError;
        return {};
    }
    std::vector<SCReader> readers;
    for (size_t i = 0; i < kept.size(); ++i) {
        SCReader reader;
        reader.readerName = kept[i];
        reader.isCardInserted = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
        reader.isFromOrvane = isFromOrvane(reader.readerName);
        if (!withCardOnly || reader.isCardInserted)
            readers.push_back(std::move(reader));
    }
    return readers;
}

bool SCReaderConnection::isFromOrvane(const std::string& name) {
    const std::string upper = asciiUpper(name);
    // A case-insensitive substring match on three tokens, so any name containing one of them
    // counts.
    return upper.find("ORVANE") != std::string::npos || upper.find("KEYVALE") != std::string::npos ||
           upper.find("KV") != std::string::npos;
}

LONG SCReaderConnection::connect(const std::string& readerName) {
    // An existing handle is disconnected first, which resets its card and clears the transaction
    // count.
    if (card != 0)
        disconnect();
    LONG result = SCARD_E_NO_SERVICE;
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        SCARDHANDLE connected = 0;
        DWORD protocol = 0;
        result = pcsc.connect(context, readerName, SCARD_SHARE_SHARED, AnyProtocol, &connected, &protocol);
        // Success is neither service error, so the check below ends the loop; the last result is
        // returned either way.
        if (result == SCARD_S_SUCCESS) {
            card = connected;
            activeProtocol = protocol;
        }
        // A stopped service needs a new context before the next attempt, while SCARD_E_NO_SERVICE
        // is retried with the same one.
        if (result == SCARD_E_SERVICE_STOPPED) {
            releaseContext();
            establishContext();
        } else if (result != SCARD_E_NO_SERVICE) {
            break;
        }
    }
    return result;
}

void SCReaderConnection::disconnect() {
    if (card == 0)
        return;
    pcsc.disconnect(card, SCARD_RESET_CARD);
    card = 0;
    // Transactions end with the handle, so the count starts again from zero.
    openTransactions = 0;
}

SCReaderResult SCReaderConnection::initializeReader(const std::string& readerName) {
    SCReaderResult result;
    if (!establishContext()) {
        result.code = readerstatus::NoContext;
        return result;
    }
    disconnect();
    const LONG connected = connect(readerName);
    if (connected != SCARD_S_SUCCESS) {
        if (connected == SCARD_E_UNKNOWN_READER)
            result.code = readerstatus::UnknownReader;
        else if (connected == SCARD_E_SHARING_VIOLATION || connected == SCARD_E_NO_SMARTCARD ||
                 connected == SCARD_W_REMOVED_CARD)
            result.code = readerstatus::NoCardConnection;
        else
            result.code = readerstatus::InternalError;
        return result;
    }
    Bytes atr;
    LONG atrResult = pcsc.getAttrib(card, SCARD_ATTR_ATR_STRING, atr);
    if (atrResult != SCARD_S_SUCCESS) {
        // Some reader drivers refuse the attribute; the status call knows the ATR too.
        DWORD state = 0;
        atrResult = pcsc.status(card, &state, &atr);
    }
    if (atrResult != SCARD_S_SUCCESS) {
        result.code = readerstatus::InternalError;
        return result;
    }
    result.atr = bytesToHex(atr);
    return result;
}

bool SCReaderConnection::reconnectInPlace() {
    DWORD protocol = 0;
    // SCARD_LEAVE_CARD keeps the card's state; the protocol may change, so activeProtocol is
    // refreshed for later transmits.
    if (pcsc.reconnect(card, SCARD_SHARE_SHARED, AnyProtocol, SCARD_LEAVE_CARD, &protocol) != SCARD_S_SUCCESS)
        return false;
    activeProtocol = protocol;
    return true;
}

int32_t SCReaderConnection::beginTransaction() {
    if (card == 0)
        return readerstatus::NoCardConnection;
    DWORD state = 0;
    // A card not reported as SCARD_SPECIFIC, meaning not ready with a protocol, as after a reset,
    // is reconnected before the transaction begins.
    const bool specific = pcsc.status(card, &state, nullptr) == SCARD_S_SUCCESS && (state & SCARD_SPECIFIC) != 0;
    if (!specific && !reconnectInPlace())
        return readerstatus::NoCardConnection;
    if (pcsc.beginTransaction(card) != SCARD_S_SUCCESS)
        return readerstatus::NoCardConnection;
    // The count lets close end every transaction this object opened.
    ++openTransactions;
    return readerstatus::Success;
}

void SCReaderConnection::endTransaction() {
    if (card == 0)
        return;
    LONG result = pcsc.endTransaction(card, SCARD_RESET_CARD);
    // After a reset the service refuses the end until the handle reconnects, and would keep the card locked.
    if (result == SCARD_W_RESET_CARD && reconnectInPlace())
        result = pcsc.endTransaction(card, SCARD_RESET_CARD);
    // The count drops only when the end succeeded, which lets close notice that no progress was
    // made.
    if (result == SCARD_S_SUCCESS && openTransactions > 0)
        --openTransactions;
}

void SCReaderConnection::close() {
    while (openTransactions > 0 && card != 0) {
        const int before = openTransactions;
        endTransaction();
        // Stops when an end fails; otherwise the loop would never finish.
        if (openTransactions == before)
            break;
    }
    disconnect();
}

bool SCReaderConnection::exchange(const SCARD_IO_REQUEST& header, const Bytes& command, Bytes& reply) {
    for (int attempt = 0; attempt < TransmitAttempts; ++attempt) {
        // The buffer is restored to full size before each attempt, and min guards against a
        // reported length above it.
        reply.resize(ReplyBufferSize);
        DWORD length = ReplyBufferSize;
        const LONG result = pcsc.transmit(card, &header, command, reply.data(), &length);
        if (result == SCARD_S_SUCCESS) {
            reply.resize(std::min<DWORD>(length, ReplyBufferSize));
            return true;
        }
        // Only a reset card or the stale-handle code is retried, and only after a successful
        // reconnect, for at most TransmitAttempts sends.
        if (result != SCARD_W_RESET_CARD && result != WindowsRetryResult)
            return false;
        if (!reconnectInPlace())
            return false;
    }
    return false;
}

std::string SCReaderConnection::transmit(const std::string& commandHex) {
    // Returns the reply as hex including its status word, or empty text when the exchange fails or
    // yields fewer than two bytes.
    Bytes command = hexToBytes(commandHex);
    SCARD_IO_REQUEST header;
    header.dwProtocol = activeProtocol;
    header.cbPciLength = sizeof(SCARD_IO_REQUEST);

    Bytes reply;
    if (!exchange(header, command, reply) || reply.size() < 2)
        return {};
    uint8_t sw1 = reply[reply.size() - 2];
    uint8_t sw2 = reply[reply.size() - 1];

    if (sw1 == 0x6C) {
        // Only an Le may be corrected; a data byte stays as it is and the reply goes back unchanged.
        if (!endsWithLe(command))
            return bytesToHex(reply);
        // The command is resent once with the Le the card asked for. Example: 00 B0 00 00 00
        // answered with 6C 10 is resent as 00 B0 00 00 10.
        command.back() = sw2;
        reply.resize(ReplyBufferSize);
        DWORD length = ReplyBufferSize;
        if (pcsc.transmit(card, &header, command, reply.data(), &length) != SCARD_S_SUCCESS)
            return {};
        reply.resize(std::min<DWORD>(length, ReplyBufferSize));
        return bytesToHex(reply);
    }

    if (sw1 != 0x61)
        return bytesToHex(reply);

    // The status bytes of each 61 reply are dropped, keeping only the data and the final reply's
    // status word. Example: 61 10 followed by 16 data bytes and 90 00 gives those bytes then 90
    // 00.
    Bytes accumulated(reply.begin(), reply.end() - 2);
    for (;;) {
        // GET RESPONSE asks for the sw2 bytes the card said it still holds.
        const Bytes getResponse{0x00, 0xC0, 0x00, 0x00, sw2};
        if (!exchange(header, getResponse, reply))
            return {};
        if (reply.size() < 2 || reply[reply.size() - 2] != 0x61)
            break;
        accumulated.insert(accumulated.end(), reply.begin(), reply.end() - 2);
        // A card that never stops chaining must not hold the worker for ever.
        if (accumulated.size() > MaxChainedReply)
            return {};
        sw2 = reply.back();
    }
    accumulated.insert(accumulated.end(), reply.begin(), reply.end());
    return bytesToHex(accumulated);
}

SCReaderResult SCReaderConnection::processCommand(const std::string& commandHex) {
    SCReaderResult result;
    // Checks run in order: hex digits only, 8 to 522 digits (4 to 261 bytes), and, when an Lc is
    // present, enough text for that many data bytes. Example: "00A40400023F00" has Lc 2 and 14
    // digits, which is enough.
    if (!isHexDigits(commandHex)) {
        result.code = readerstatus::ApduInvalidChars;
        return result;
    }
    if (commandHex.size() < 8 || commandHex.size() > 522) {
        result.code = readerstatus::ApduInvalidLength;
        return result;
    }
    if (commandHex.size() > 10) {
        const size_t lc = hexToBytes(commandHex.substr(8, 2)).at(0);
        if (commandHex.size() < 10 + 2 * lc) {
            result.code = readerstatus::ApduInvalidLength;
            return result;
        }
    }
    if (!hasCard()) {
        result.code = readerstatus::NoCardConnection;
        return result;
    }
    result.response = transmit(commandHex);
    // transmit gives empty text on failure, and anything shorter than a status word counts as
    // failed.
    if (result.response.size() < 4) {
        result.code = readerstatus::CommandFailed;
        return result;
    }
    // The code stays Success whatever the card's status word; callers read that word from
    // resultCode.
    result.resultCode = result.response.substr(result.response.size() - 4);
    return result;
}

// began records whether the transaction opened, and only then does the destructor end it, so a
// failed begin leaves openTransactions untouched.
TransactionGuard::TransactionGuard(SCReaderConnection& connection)
    : began(connection.beginTransaction() == readerstatus::Success), connection(connection) {}

TransactionGuard::~TransactionGuard() {
    if (began)
        connection.endTransaction();
}
