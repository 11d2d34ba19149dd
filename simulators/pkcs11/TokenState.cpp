/*
 * Reads and writes the test token's state as text of key=value lines. parseState walks the lines
 * and fills a TokenState that starts from the struct's defaults, handing each app= value to
 * parseApplication, which cuts it on '|' with split. formatState writes every field back under the
 * same keys, with bools as 0 or 1 and each application as one app= line, so parseState can read
 * its output back.
 */
#include "TokenState.h"

#include <sstream>

namespace testtoken {

namespace {

// Cuts text at each separator. std::getline yields no field after a trailing separator, so one
// empty field is added for it: "a|b|" gives {"a", "b", ""}, while "" gives no fields at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// Only the exact text 1 is true; 0, true or an empty value all read as false, which matches the 0
// and 1 that formatState streams for bools.
bool flag(const std::string& value) { return value == "1"; }

// Fields by position are label, serial, type and valueLength, and missing or empty numeric fields
// keep the struct defaults. Every later field is a flag, in any order, and unknown flags are
// ignored: "K|S|2|8|novalue" gives type 2, valueLength 8 and only withoutValue set. std::stoll and
// std::stoul throw on a non-numeric field.
TestApplication parseApplication(const std::string& value) {
    const std::vector<std::string> parts = split(value, '|');
    TestApplication application;
    application.label = parts.size() > 0 ? parts[0] : "";
    application.serial = parts.size() > 1 ? parts[1] : "";
    if (parts.size() > 2 && !parts[2].empty())
        application.type = std::stoll(parts[2]);
    if (parts.size() > 3 && !parts[3].empty())
        application.valueLength = std::stoul(parts[3]);
    for (std::size_t i = 4; i < parts.size(); ++i) {
        application.withoutType = application.withoutType || parts[i] == "notype";
        application.withoutValue = application.withoutValue || parts[i] == "novalue";
    }
    return application;
}

}  // namespace

// A key later in the text overwrites an earlier one, except app, whose lines accumulate in order.
TokenState parseState(const std::string& text) {
    TokenState state;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines without '=' are skipped and unknown keys are ignored. The value is everything
        // after the first '=', so it may itself hold '='.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // Numeric values go through std::stoi or std::stoul, which throw on text that does not
        // start with a number. Only firstInitialize is read with base 0, so it also accepts
        // 0x-prefixed hex.
        if (key == "serial")
            state.serial = value;
        else if (key == "pin")
            state.pin = value;
        else if (key == "puk")
            state.puk = value;
        else if (key == "pinTries")
            state.pinTries = std::stoi(value);
        else if (key == "pukTries")
            state.pukTries = std::stoi(value);
        else if (key == "version") {
            // version=2.20 gives major 2 and minor 20. Without a dot, as in 3, the whole text is
            // the major and the minor is 0.
            const std::size_t dot = value.find('.');
            state.versionMajor = std::stoi(value.substr(0, dot));
            state.versionMinor = dot == std::string::npos ? 0 : std::stoi(value.substr(dot + 1));
        } else if (key == "slots")
            state.slots = std::stoi(value);
        else if (key == "firstSlot")
            state.firstSlot = std::stoul(value);
        else if (key == "firstInitialize")
            state.firstInitialize = std::stoul(value, nullptr, 0);
        else if (key == "present")
            state.present = flag(value);
        else if (key == "slotEvent")
            state.slotEvent = flag(value);
        else if (key == "waitAfterFinalizeMs")
            state.waitAfterFinalizeMs = std::stoi(value);
        else if (key == "slotInfoDelayMs")
            state.slotInfoDelayMs = std::stoi(value);
        else if (key == "initialized")
            state.initialized = flag(value);
        else if (key == "writeProtected")
            state.writeProtected = flag(value);
        else if (key == "soLocked")
            state.soLocked = flag(value);
        else if (key == "shortSignLength")
            state.shortSignLength = flag(value);
        else if (key == "pukKind")
            state.pukKind = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "unblockRight")
            state.unblockRight = value;
        else if (key == "statusGate18")
            state.statusGate18 = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "statusGate14")
            state.statusGate14 = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "app")
            state.applications.push_back(parseApplication(value));
    }
    return state;
}

// Fields come out in a fixed order, one key per line, with a trailing newline.
std::string formatState(const TokenState& state) {
    std::ostringstream out;
    out << "serial=" << state.serial << "\npin=" << state.pin << "\npuk=" << state.puk
        << "\npinTries=" << state.pinTries << "\npukTries=" << state.pukTries << "\nversion=" << state.versionMajor
        << '.' << state.versionMinor << "\nslots=" << state.slots << "\nfirstSlot=" << state.firstSlot
        << "\nfirstInitialize=" << state.firstInitialize << "\npresent=" << state.present
        << "\nslotEvent=" << state.slotEvent << "\nwaitAfterFinalizeMs=" << state.waitAfterFinalizeMs
        << "\nslotInfoDelayMs=" << state.slotInfoDelayMs << "\ninitialized=" << state.initialized
        << "\nwriteProtected=" << state.writeProtected << "\nsoLocked=" << state.soLocked
        << "\nshortSignLength=" << state.shortSignLength << "\npukKind=" << state.pukKind
        << "\nunblockRight=" << state.unblockRight << "\nstatusGate18=" << state.statusGate18
        << "\nstatusGate14=" << state.statusGate14 << '\n';
    // Every application writes all four positional fields, including type when withoutType is set,
    // followed by its flags.
    for (const TestApplication& application : state.applications) {
        out << "app=" << application.label << '|' << application.serial << '|' << application.type << '|'
            << application.valueLength;
        if (application.withoutType)
            out << "|notype";
        if (application.withoutValue)
            out << "|novalue";
        out << '\n';
    }
    return out.str();
}

}  // namespace testtoken
