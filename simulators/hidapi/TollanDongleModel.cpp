/*
 * Simulates the dongle's side of a HID conversation. onReport takes each command report from the
 * host and updates the link, bond and connection state. It answers through echo, which sends the
 * command byte, a length, a two-byte status and any data. Handle reads and writes are refused
 * while link is not 7, and a write to the Tx value handle feeds takeFrame. takeFrame gathers
 * numbered frames into a request, asks the shared token for its reply and returns it as '3'
 * indications of at most 18 reply bytes each. All replies pass through send, which queues them
 * behind held echoes until release or an unheld echo lets them out in order.
 */
#include "TollanDongleModel.h"

#include <algorithm>

namespace hidsim {

namespace {

// Every outgoing report is zero-padded to this length by padded.
constexpr std::size_t reportSize = 64;
constexpr int serialHandle = 15;
constexpr int nameHandle = 3;
constexpr int serviceStart = 0x10, serviceEnd = 0x20;
constexpr int txHandle = 0x12, rxHandle = 0x14, rxConfigHandle = 0x15;
constexpr int abortStart = 0x30, abortEnd = 0x35, abortHandle = 0x32;
// Frames in and out are at most this long; two bytes go to the frame count and index, leaving 18
// reply bytes per indication.
constexpr std::size_t frameSize = 20;
// chatter keeps indications scheduled this far past the latest command.
constexpr std::chrono::seconds chatterAhead{20};

// UUIDs least significant byte first.
Bytes uuidBytes(const std::string& text) {
    Bytes bytes;
    // Takes two hex digits per step and skips dashes; the reverse below then puts the last pair
    // first.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '-')
            continue;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
    }
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

const Bytes serviceUuid = uuidBytes("8B396001-48B0-11E4-BC54-0002A5D5C51B");
const Bytes txUuid = uuidBytes("8B396002-48B0-11E4-BC54-0002A5D5C51B");
const Bytes rxUuid = uuidBytes("8B396003-48B0-11E4-BC54-0002A5D5C51B");
const Bytes abortServiceUuid = uuidBytes("BC4B1802-58C6-F1D8-ED03-142FB9368F22");
const Bytes abortUuid = uuidBytes("BC4B2A05-58C6-F1D8-ED03-142FB9368F22");

// Writes value low byte first, the order discovery results carry handles and ranges in.
void putLittleEndian16(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

Bytes padded(Bytes report) {
    report.resize(reportSize, 0);
    return report;
}

}  // namespace

TollanDongleModel::TollanDongleModel(std::shared_ptr<simtoken::SimulatedToken> token, TollanOptions options)
    : token(std::move(token)),
      options(std::move(options)),
      link(this->options.linkState),
      echoesToHold(this->options.heldEchoes) {}

void TollanDongleModel::send(const Bytes& report, Emitter& out, std::chrono::milliseconds delay, int tag) {
    // With nothing held the report goes straight out; otherwise it joins the newest held group, so
    // it cannot overtake the held echo before it.
    if (held.empty())
        out.report(padded(report), delay, tag);
    else
        held.back().push_back(Pending{report, delay, tag});
}

void TollanDongleModel::deliver(std::deque<Pending>& reports, Emitter& out) {
    for (const Pending& pending : reports)
        out.report(padded(pending.report), pending.delay, pending.tag);
}

void TollanDongleModel::release(Emitter& out) {
    // Nothing to release when no echo is held.
    if (held.empty())
        return;
    deliver(held.front(), out);
    held.pop_front();
}

// Keeps indications scheduled for some seconds past the latest command.
void TollanDongleModel::chatter(Emitter& out) {
    const auto now = Clock::now();
    // After a quiet spell scheduling restarts from now, so no indication is queued in the past.
    if (nextChatter < now)
        nextChatter = now;
    const int valueHandle = options.rxFirst ? 0x12 : rxHandle;
    const Bytes indication{'3', 1, static_cast<std::uint8_t>(valueHandle >> 8), static_cast<std::uint8_t>(valueHandle),
                           0x00};
    // Each call adds only times past the last one scheduled, so repeated commands extend the
    // stream instead of duplicating it; these reports bypass held echoes. Example: chatterMs 500
    // on the first command queues 40 indications, at 0, 500, … 19500 ms.
    for (; nextChatter < now + chatterAhead; nextChatter += std::chrono::milliseconds(options.chatterMs))
        out.report(padded(indication), std::chrono::ceil<std::chrono::milliseconds>(nextChatter - now));
}

void TollanDongleModel::echo(std::uint8_t command, std::uint8_t s1, std::uint8_t s2, const Bytes& data, Emitter& out,
                             std::size_t statusAt) {
    // The first lostEchoes echoes vanish before anything else, without touching the hold count or
    // the lost-command counter.
    if (options.lostEchoes > 0) {
        --options.lostEchoes;
        return;
    }
    // Counts echoes of lostEchoCommand and drops only the one numbered lostEchoNumber; with the
    // default -1 no byte-sized command ever matches.
    if (command == options.lostEchoCommand && ++echoesOfLostCommand == options.lostEchoNumber)
        return;
    // A held echo opens a new group that it and every later report join; an unheld echo first
    // flushes all held groups, oldest first.
    if (echoesToHold > 0) {
        --echoesToHold;
        held.emplace_back();
    } else {
        for (; !held.empty(); held.pop_front())
            deliver(held.front(), out);
    }
    // Stray reports precede the echo and, like it, go through send, so they obey the hold as well.
    for (const Bytes& stray : options.stray)
        send(stray, out);
    // The second byte counts the status plus the data. statusAt moves the status, so for 0x16 and
    // 0x19 (statusAt 3) a zero byte sits between the length and the status. Example: data {1,2,3}
    // at statusAt 2 gives cmd, 5, 90, 00, 1, 2, 3.
    Bytes report{command, static_cast<std::uint8_t>(data.size() + 2)};
    report.resize(statusAt, 0);
    report.push_back(s1);
    report.push_back(s2);
    report.insert(report.end(), data.begin(), data.end());
    send(report, out);
}

// With rxFirst, Rx takes handles 0x11 to 0x13 and Tx 0x14 and 0x15; writeHandle and takeFrame use
// the same swapped numbers.
std::vector<TollanDongleModel::Characteristic> TollanDongleModel::characteristics() const {
    Characteristic tx{0x11, txHandle, txUuid, 0};
    Characteristic rx{0x13, rxHandle, rxUuid, options.rxDescriptor ? rxConfigHandle : 0};
    if (options.rxFirst) {
        rx.handle = 0x11, rx.valueHandle = 0x12, rx.descriptor = options.rxDescriptor ? 0x13 : 0;
        tx.handle = 0x14, tx.valueHandle = 0x15;
        return {rx, tx};
    }
    return {tx, rx};
}

void TollanDongleModel::onReport(const Bytes& report, Emitter& out) {
    if (report.empty())
        return;
    // Chatter runs before the silent check, so even a silent dongle keeps sending indications.
    if (options.chatterMs > 0)
        chatter(out);
    if (options.silent)
        return;
    const std::uint8_t command = report[0];
    // Handles in read and write commands are big-endian; discovery ranges use le16 instead.
    const auto handleAt = [&](std::size_t at) { return report[at] << 8 | report[at + 1]; };
    const auto le16 = [&](std::size_t at) { return report[at] | report[at + 1] << 8; };
    switch (command) {
    case 0x0B: {
        // Bond steps are used in turn, and the last repeats once they run out. Each step is four
        // hex digits of status with an optional passkey after the fifth character. Example:
        // "6908:12345" gives status 69 08 and the passkey bytes 00 00 30 39.
        const std::string& step = options.bonding[std::min(bondStep, options.bonding.size() - 1)];
        ++bondStep;
        const std::uint8_t s1 = static_cast<std::uint8_t>(std::stoi(step.substr(0, 2), nullptr, 16));
        const std::uint8_t s2 = static_cast<std::uint8_t>(std::stoi(step.substr(2, 2), nullptr, 16));
        Bytes passkey(4, 0);
        if (step.size() > 5) {
            const unsigned long value = std::stoul(step.substr(5));
            passkey = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        }
        // A 9000 bond reply brings the link up at once.
        if (s1 == 0x90 && s2 == 0x00)
            link = 7;
        echo(command, s1, s2, passkey, out);
        break;
    }
    case 0x0C:
        echo(command, 0x90, 0x00, {1, 2, 3}, out);
        break;
    case 0x0E:
    case 0x10:
        echo(command, 0x90, 0x00, {}, out);
        break;
    case 0x11:
        echo(command, 0x90, 0x00, {0xC4}, out);
        break;
    case 0x14:
        // Resets the link and all connection progress, so a later connect must set the target and
        // poll again.
        link = 0;
        connectRequested = targetSet = false;
        indicationsEnabled = false;
        echo(command, 0x90, 0x00, {}, out);
        break;
    case 0x15:
        echo(command, 0x90, 0x00, Bytes(22, 0), out);
        break;
    case 0x16:
        // Setting the target restarts the poll count that connectAfterPolls is measured against.
        targetSet = true;
        polls = 0;
        echo(command, 0x90, 0x00, {}, out, 3);
        break;
    case 0x17:
        readHandle(handleAt(2), out);
        break;
    case 0x18: {
        // The payload length is report[1] minus the two handle bytes, capped at one 20-byte frame.
        const std::size_t length = report[1] >= 2 ? report[1] - 2u : 0;
        writeHandle(handleAt(2), Bytes(report.begin() + 4, report.begin() + 4 + std::min<std::size_t>(length, 20)), out);
        break;
    }
    case 0x19:
        echo(command, 0x90, 0x00, {}, out, 3);
        break;
    case 0x20:
        // The link comes up on a state poll only after both a connect and a target, and only once
        // polls reaches connectAfterPolls; the reply's last byte is the link state. Example: with
        // connectAfterPolls 2 the first poll answers 0 and the second 7.
        if (link != 7 && connectRequested && targetSet && options.inRange && ++polls >= options.connectAfterPolls)
            link = 7;
        echo(command, 0x90, 0x00, {0x01, 0x00, static_cast<std::uint8_t>(link)}, out);
        break;
    case 0x21:
        // Busy connects are answered 'i' 04 and leave connectRequested unset, so the host must
        // send the connect again.
        if (options.busyConnects > 0) {
            --options.busyConnects;
            echo(command, 'i', 0x04, {}, out);
            break;
        }
        connectRequested = true;
        echo(command, 0x90, 0x00, {}, out);
        break;
    case 'A':
        // The UUID length comes from report[1], capped at 16 bytes.
        discoverService(Bytes(report.begin() + 2, report.begin() + 2 + std::min<std::size_t>(report[1], 16)), out);
        break;
    case 'C':
        discoverCharacteristics(le16(1), le16(3), out);
        break;
    case 'D':
        discoverDescriptors(le16(1), le16(3), out);
        break;
    // Commands not handled above get status 6D 00.
    default:
        echo(command, 0x6D, 0x00, {}, out);
    }
}

void TollanDongleModel::readHandle(int handle, Emitter& out) {
    const simtoken::TokenScenario& scenario = token->scenario();
    // Only the serial and name handles can be read, and only while the link is up.
    if (link != 7 || (handle != serialHandle && handle != nameHandle)) {
        echo(0x17, 0x6A, 0x82, {}, out);
        return;
    }
    const std::string& text = handle == serialHandle ? scenario.serial : scenario.name;
    // Texts longer than 20 bytes are cut to fit one frame.
    echo(0x17, 0x90, 0x00, Bytes(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 20)), out);
}

void TollanDongleModel::writeHandle(int handle, const Bytes& data, Emitter& out) {
    // Busy writes are consumed before the link is checked, so they fire even while disconnected.
    if (options.busyWrites > 0) {
        --options.busyWrites;
        echo(0x18, 'i', 0x04, {}, out);
        return;
    }
    if (link != 7) {
        echo(0x18, 0x6A, 0x07, {}, out);
        return;
    }
    const bool rxFirst = options.rxFirst;
    const int configHandle = rxFirst ? 0x13 : rxConfigHandle;
    const int writeHandle = rxFirst ? 0x15 : txHandle;
    // The write is acknowledged before it takes effect, so its echo precedes any indications a Tx
    // frame produces.
    echo(0x18, 0x90, 0x00, {}, out);
    // Writing 02 00 to the Rx descriptor enables indications and any other value disables them. A
    // 'Z' on the abort characteristic passes the latest replyTag to out.cancel, the tag every
    // report of the last reply carries.
    if (handle == configHandle && options.rxDescriptor)
        indicationsEnabled = data == Bytes{0x02, 0x00};
    else if (handle == writeHandle)
        takeFrame(data, out);
    else if (handle == abortHandle && options.abortService && data == Bytes{'Z'})
        out.cancel(replyTag);
}

void TollanDongleModel::takeFrame(const Bytes& frame, Emitter& out) {
    if (frame.size() < 3)
        return;
    // A nonzero first byte starts a new request and gives the number of frames it spans;
    // continuation frames carry 0 there.
    if (frame[0] != 0) {
        request.clear();
        framesLeft = frame[0];
    }
    // A continuation with no request open is ignored.
    if (framesLeft == 0)
        return;
    request.insert(request.end(), frame.begin() + 2, frame.end());
    if (--framesLeft != 0)
        return;
    // The token is asked for its reply even when the reply is then dropped.
    const Bytes reply = token->reply(request);
    const simtoken::Faults& faults = token->scenario().faults;
    // Without enabled indications, or with holdUntilAbort, the reply is never sent.
    if (!indicationsEnabled || faults.holdUntilAbort)
        return;
    ++replyTag;
    const std::size_t chunk = frameSize - 2;
    // Example: a 40-byte reply makes three indications of 18, 18 and 4 bytes; the first carries
    // the count 3 and each its index from 1. An empty reply sends nothing.
    const std::size_t count = (reply.size() + chunk - 1) / chunk;
    const int valueHandle = options.rxFirst ? 0x12 : rxHandle;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t take = std::min(chunk, reply.size() - i * chunk);
        Bytes report{'3', static_cast<std::uint8_t>(take + 2), static_cast<std::uint8_t>(valueHandle >> 8),
                     static_cast<std::uint8_t>(valueHandle), static_cast<std::uint8_t>(i == 0 ? count : 0),
                     static_cast<std::uint8_t>(i + 1)};
        report.insert(report.end(), reply.begin() + static_cast<std::ptrdiff_t>(i * chunk),
                      reply.begin() + static_cast<std::ptrdiff_t>(i * chunk + take));
        for (const Bytes& stray : options.stray)
            send(stray, out, std::chrono::milliseconds(faults.lateReplyMs), replyTag);
        send(report, out, std::chrono::milliseconds(faults.lateReplyMs), replyTag);
    }
}

void TollanDongleModel::discoverService(const Bytes& uuid, Emitter& out) {
    echo('A', 0x90, 0x00, {}, out);
    // A matching service adds one 'R' result with its handle range; any other UUID, or a link that
    // is down, gets only the closing 90 1A.
    if (link == 7 && uuid == serviceUuid) {
        Bytes result{'R', 7, 0x90, 0x00, 1};
        putLittleEndian16(result, serviceStart);
        putLittleEndian16(result, serviceEnd);
        send(result, out);
    } else if (link == 7 && uuid == abortServiceUuid && options.abortService) {
        Bytes result{'R', 7, 0x90, 0x00, 1};
        putLittleEndian16(result, abortStart);
        putLittleEndian16(result, abortEnd);
        send(result, out);
    }
    send({'R', 2, 0x90, 0x1A}, out);
}

void TollanDongleModel::discoverCharacteristics(int start, int end, Emitter& out) {
    echo('C', 0x90, 0x00, {}, out);
    std::vector<Characteristic> found;
    // Only the exact ranges returned by discoverService yield characteristics.
    if (start == serviceStart && end == serviceEnd)
        found = characteristics();
    else if (start == abortStart && end == abortEnd)
        found = {Characteristic{0x31, abortHandle, abortUuid, 0}};
    for (const Characteristic& c : found) {
        Bytes result{'S', 0, 0x90, 0x00, 1, static_cast<std::uint8_t>(5 + c.uuid.size())};
        putLittleEndian16(result, c.handle);
        result.push_back(0x28);
        putLittleEndian16(result, c.valueHandle);
        result.insert(result.end(), c.uuid.begin(), c.uuid.end());
        // The length byte is filled in once the UUID has been appended and the size is known.
        result[1] = static_cast<std::uint8_t>(result.size() - 2);
        send(result, out);
    }
    send({'S', 2, 0x90, 0x1A}, out);
}

void TollanDongleModel::discoverDescriptors(int start, int end, Emitter& out) {
    echo('D', 0x90, 0x00, {}, out);
    for (const Characteristic& c : characteristics()) {
        // Descriptors are listed for any requested range that contains them, unlike
        // characteristics, which need an exact range.
        if (c.descriptor && c.descriptor >= start && c.descriptor <= end) {
            Bytes result{'Q', 6, 0x90, 0x00, 1, 1};
            putLittleEndian16(result, c.descriptor);
            putLittleEndian16(result, 0x2902);
            send(result, out);
        }
    }
    send({'Q', 2, 0x90, 0x1A}, out);
}

}  // namespace hidsim
