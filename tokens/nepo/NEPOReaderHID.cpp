/*
 * Drives one HID device for NEPO: a background thread reads reports and routes each to the pending
 * transaction it belongs to, while callers of transact write their request's reports and wait for
 * an outcome. Pending transactions live on the callers' stacks and are listed by pointer in
 * pending under mutex; Registration removes each when transact leaves, by return or throw. The
 * reader thread records a reply or outcome in the entry and wakes waiters through a single flag
 * under signalMutex, which waitSignal consumes. Channel replies are matched by channel id,
 * broadcast replies by the request's nonce or, without payload, by the echoed command.
 */
#include "tokens/nepo/NEPOReaderHID.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tokens/nepo/NEPOExceptions.h"
#include "tokens/nepo/NEPOMessages.h"

namespace orvane::nepo {

namespace {

// Short reads, so that the reader thread notices the stop flag and a destructor's join (which
// the device manager's refresh waits for) takes a few milliseconds, not a second.
constexpr int readTimeoutMs = 20;
// After each report but the last, writeReports waits up to this long for a signal before sending
// the next one.
constexpr std::chrono::milliseconds interReportWait{20};
// awaitOutcome wakes at least this often to recheck the outcome and the reader thread's state.
constexpr std::chrono::milliseconds pollSlice{100};
// The nonce is the first payload of an init, right after the 7-byte initial header.
constexpr std::size_t nonceOffset = 7;
constexpr std::size_t nonceSize = 8;

std::uint32_t reportChannel(const std::uint8_t* report) {
    return static_cast<std::uint32_t>(report[0]) | static_cast<std::uint32_t>(report[1]) << 8 |
           static_cast<std::uint32_t>(report[2]) << 16 | static_cast<std::uint32_t>(report[3]) << 24;
}

// A broadcast reply belongs to the request whose first payload bytes (the nonce of an init) it
// repeats. A request without payload (ping) is matched by the echo of its command.
bool matchesBroadcastRequest(const NEPOTransaction& request, const std::uint8_t* report, std::size_t reportSize) {
    // With an 8-byte nonce in the request's payload, the report's bytes 7 to 14 must equal the
    // request's.
    const std::size_t compared = std::min(nonceSize, request.payloadSize());
    if (compared == 0)
        return report[4] == request.command();
    if (nonceOffset + compared > reportSize)
        return false;
    return std::memcmp(report + nonceOffset, request.bytes().data() + nonceOffset, compared) == 0;
}

}  // namespace

// Keeps a transaction's entry in the pending list for the transaction's lifetime.
class NEPOReaderHID::Registration {
public:
    Registration(NEPOReaderHID& reader, PendingEntry* entry) : reader(reader), entry(entry) {}
    ~Registration() {
        std::lock_guard<std::mutex> lock(reader.mutex);
        // Erases by pointer only; the entry lives on transact's stack and is not freed here.
        reader.pending.erase(std::remove(reader.pending.begin(), reader.pending.end(), entry), reader.pending.end());
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    NEPOReaderHID& reader;
    PendingEntry* entry;
};

std::vector<std::shared_ptr<NEPOReader>> NEPOReaderHID::enumerate(std::uint16_t vendorId, std::uint16_t productId,
                                                                  std::uint16_t usagePage) {
    std::vector<std::shared_ptr<NEPOReader>> readers;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    try {
        for (hid_device_info* info = list; info; info = info->next) {
            // Devices on other usage pages or without a non-empty serial number are skipped.
            if (info->usage_page != usagePage || !info->serial_number || info->serial_number[0] == L'\0')
                continue;
            hid_device* device = hid_open_path(info->path);
            // A device that fails to open is passed over rather than ending the enumeration.
            if (!device)
                continue;
            readers.push_back(std::make_shared<NEPOReaderHID>(device, nepoReportSize));
        }
    } catch (...) {
        hid_free_enumeration(list);
        throw;
    }
    hid_free_enumeration(list);
    return readers;
}

NEPOReaderHID::NEPOReaderHID(hid_device* device, std::size_t reportSize) : device(device), reportSize(reportSize) {
    // Set before the thread starts so an awaitOutcome that begins at once does not take the reader
    // as ended.
    running = true;
    try {
        readerThread = std::thread(&NEPOReaderHID::readLoop, this);
    } catch (...) {
        // The destructor does not run for a failed constructor, so the owned device is closed
        // here.
        hid_close(device);
        throw;
    }
}

NEPOReaderHID::~NEPOReaderHID() {
    // The reader thread checks stop after each read, which lasts at most readTimeoutMs, so the
    // join waits about that long.
    stop = true;
    readerThread.join();
    hid_close(device);
}

void NEPOReaderHID::readLoop() {
    running = true;
    std::vector<std::uint8_t> report(reportSize);
    for (;;) {
        std::fill(report.begin(), report.end(), 0);
        const int result = hid_read_timeout(device, report.data(), reportSize, readTimeoutMs);
        // A read error ends the thread for good and marks the device as lost for awaitOutcome.
        if (result < 0) {
            readFailed = true;
            break;
        }
        // Reports of any other length, including the 0 of a time-out, are ignored; the signal is
        // raised only when a report set an outcome.
        if (static_cast<std::size_t>(result) == reportSize && dispatch(report.data()))
            raiseSignal();
        if (stop)
            break;
    }
    // The last signal wakes a waiting transact so it sees running false or readFailed.
    running = false;
    raiseSignal();
}

bool NEPOReaderHID::dispatch(const std::uint8_t* report) {
    // mutex guards pending and every entry while the report is routed; any exception here just
    // drops the report.
    std::lock_guard<std::mutex> lock(mutex);
    try {
        const std::uint32_t channel = reportChannel(report);
        return channel == broadcastChannel ? dispatchOnBroadcast(report) : dispatchOnChannel(report, channel);
    } catch (...) {
        return false;
    }
}

// A recorded outcome stays: later reports on the channel find no entry and are dropped.
bool NEPOReaderHID::dispatchOnChannel(const std::uint8_t* report, std::uint32_t channel) {
    // The first waiting entry on the channel takes the report; a cancelled entry has no request
    // and is passed over.
    auto found = std::find_if(pending.begin(), pending.end(), [channel](const PendingEntry* entry) {
        return entry->request && entry->outcome == Outcome::none && entry->request->channel() == channel;
    });
    if (found == pending.end())
        return false;
    PendingEntry& entry = **found;
    // The reply object is made from the first report; later reports of the same reply go straight
    // to addReport.
    if (!entry.reply) {
        const std::uint8_t command = report[4];
        // Commands 0xC0 to 0xCF are application replies with the index in the low nibble, so 0xC3
        // gives index 3.
        if (command >= commandApplication && command <= (commandApplication | 0x0F)) {
            entry.reply = std::make_shared<NEPOApplication>(channel, static_cast<std::uint8_t>(command & 0x0F));
        } else if (command == commandError) {
            entry.reply = std::make_shared<NEPOError>(channel);
        } else {
            // Any other command ends the transaction as refused, which awaitOutcome turns into a
            // protocol exception.
            entry.outcome = Outcome::refused;
            return true;
        }
    }
    try {
        if (!entry.reply->addReport(report, reportSize))
            return false;
        entry.outcome = Outcome::complete;
    } catch (const std::out_of_range&) {
        // A broken sequence drops the partial reply so no half-built message reaches the caller.
        entry.reply.reset();
        entry.outcome = Outcome::refused;
    }
    return true;
}

bool NEPOReaderHID::dispatchOnBroadcast(const std::uint8_t* report) {
    auto found = std::find_if(pending.begin(), pending.end(), [&](const PendingEntry* entry) {
        return entry->request && entry->outcome == Outcome::none && entry->request->channel() == broadcastChannel &&
               matchesBroadcastRequest(*entry->request, report, reportSize);
    });
    if (found == pending.end())
        return false;
    PendingEntry& entry = **found;
    // A broadcast reply must be whole in one report: one still waiting for continuations falls
    // through to refused below.
    switch (report[4]) {
    case commandInit:
        entry.reply = std::make_shared<NEPOInit>();
        break;
    case commandPing:
        entry.reply = std::make_shared<NEPOPing>();
        break;
    case commandError:
        entry.reply = std::make_shared<NEPOError>();
        break;
    default:
        entry.outcome = Outcome::refused;
        return true;
    }
    try {
        if (entry.reply->addReport(report, reportSize)) {
            entry.outcome = Outcome::complete;
            return true;
        }
    } catch (const std::out_of_range&) {
    }
    entry.reply.reset();
    entry.outcome = Outcome::refused;
    return true;
}

std::shared_ptr<NEPOTransaction> NEPOReaderHID::transact(const NEPOTransaction& request) {
    return transact(request, defaultTransactTimeout);
}

std::shared_ptr<NEPOTransaction> NEPOReaderHID::transact(const NEPOTransaction& request,
                                                         std::chrono::milliseconds timeout) {
    PendingEntry entry;
    // The request is copied into the entry; broadcast requests skip the busy check and are told
    // apart later by nonce.
    entry.request = std::make_shared<NEPOTransaction>(request);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (request.channel() != broadcastChannel) {
            for (PendingEntry* other : pending) {
                if (!other->request || other->request->channel() != request.channel())
                    continue;
                // Only a sync may take over a busy channel, and only from a non-sync request; the
                // displaced caller gets the cancelled outcome and returns an empty pointer.
                if (request.command() != commandSync || other->request->command() == commandSync)
                    throw NEPOChannelBusyException();
                other->request.reset();
                other->outcome = Outcome::cancelled;
                raiseSignal();
                break;
            }
        }
        // The entry is listed before any report is written so the reader thread can route a reply
        // that comes back at once.
        pending.push_back(&entry);
    }
    // From here every exit, including the throws below, removes the entry from pending.
    Registration registration(*this, &entry);

    std::vector<std::vector<std::uint8_t>> reports;
    try {
        reports = request.split(reportSize);
    } catch (const std::out_of_range&) {
        // A message needing more than 128 continuations is reported as too long.
        throw NEPOMessageLengthException();
    }

    std::shared_ptr<NEPOTransaction> earlyReply;
    writeReports(reports, entry, earlyReply);
    // A reply that completes while reports are still being written is accepted only as an error
    // reply.
    if (earlyReply) {
        if (!std::dynamic_pointer_cast<NEPOError>(earlyReply))
            throw NEPOUnexpectedDataException();
        checkReply(request, *earlyReply);
        return earlyReply;
    }
    return awaitOutcome(entry, request, timeout);
}

void NEPOReaderHID::writeReports(const std::vector<std::vector<std::uint8_t>>& reports, PendingEntry& entry,
                                 std::shared_ptr<NEPOTransaction>& earlyReply) {
    // Byte 0 is the HID report id, 0 here, so each write is one byte longer than a report.
    std::vector<std::uint8_t> buffer(reportSize + 1);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        buffer[0] = 0;
        std::copy(reports[i].begin(), reports[i].end(), buffer.begin() + 1);
        int written;
        {
            // writeMutex keeps reports of concurrent transactions from interleaving on the device.
            std::lock_guard<std::mutex> lock(writeMutex);
            written = hid_write(device, buffer.data(), buffer.size());
        }
        if (written == -1)
            throw NEPODisconnectedException();
        if (written != static_cast<int>(buffer.size()))
            throw NEPOWriteException();
        if (i + 1 == reports.size() || !waitSignal(interReportWait))
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        // A refused outcome is not acted on here; the remaining reports are sent and awaitOutcome
        // reports it.
        if (entry.outcome == Outcome::complete) {
            earlyReply = entry.reply;
            return;
        }
    }
}

std::shared_ptr<NEPOTransaction> NEPOReaderHID::awaitOutcome(PendingEntry& entry, const NEPOTransaction& request,
                                                             std::chrono::milliseconds timeout) {
    // The timeout counts from the end of writing, not from the call.
    const auto sent = std::chrono::steady_clock::now();
    auto outcome = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return entry.outcome;
    };
    Outcome result;
    for (;;) {
        result = outcome();
        if (result != Outcome::none)
            break;
        const auto elapsed = std::chrono::steady_clock::now() - sent;
        if (elapsed >= timeout)
            throw NEPOTimeoutException();
        // The extra millisecond covers the truncating cast: 0.4 ms left becomes 0 and then 1, so
        // the last wait does not end short of the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - elapsed) +
                          std::chrono::milliseconds(1);
        // A time-out with no signal checks whether the reader thread has ended; a signal may
        // belong to another transaction, so the outcome is read again.
        if (!waitSignal(std::min(pollSlice, left))) {
            if (!running)
                throw NEPOReadException();
            continue;
        }
        result = outcome();
        if (result != Outcome::none)
            break;
        // readFailed is checked after a signal because the reader thread raises one as it exits.
        if (readFailed)
            throw NEPODisconnectedException();
    }
    switch (result) {
    case Outcome::cancelled:
        return nullptr;
    case Outcome::refused:
        throw NEPOProtocolException();
    default:
        break;
    }
    std::shared_ptr<NEPOTransaction> reply;
    {
        std::lock_guard<std::mutex> lock(mutex);
        reply = entry.reply;
    }
    checkReply(request, *reply);
    return reply;
}

void NEPOReaderHID::checkReply(const NEPOTransaction& request, const NEPOTransaction& reply) {
    const bool isPing = dynamic_cast<const NEPOPing*>(&reply) != nullptr;
    // Init replies need at least 12 payload bytes, error replies exactly 1, and a ping reply must
    // echo the request's payload byte for byte.
    if (dynamic_cast<const NEPOInit*>(&reply) && reply.payloadSize() < 12)
        throw NEPOInvalidResponseLengthException();
    if (isPing && reply.payloadSize() != request.payloadSize())
        throw NEPOInvalidResponseLengthException();
    if (dynamic_cast<const NEPOError*>(&reply) && reply.payloadSize() != 1)
        throw NEPOInvalidResponseLengthException();
    if (isPing && reply.payload() != request.payload())
        throw NEPOUnexpectedDataException();
}

void NEPOReaderHID::raiseSignal() {
    {
        std::lock_guard<std::mutex> lock(signalMutex);
        // The flag is set under signalMutex so a waiter between its predicate check and its sleep
        // cannot miss it.
        signalRaised = true;
    }
    signal.notify_all();
}

bool NEPOReaderHID::waitSignal(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(signalMutex);
    if (!signal.wait_for(lock, timeout, [this] { return signalRaised; }))
        return false;
    // Clearing the flag lets each raise satisfy one waitSignal only; other waiters woken by
    // notify_all find it false and keep waiting.
    signalRaised = false;
    return true;
}

}  // namespace orvane::nepo
