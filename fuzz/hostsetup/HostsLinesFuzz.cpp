// The hosts-file line handling of kvpm-dns on arbitrary file text. Properties: the lines put
// together give the text back, however it was cut into chunks; removing the bridge's lines
// leaves every other line as it was and no line that names the host.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "BridgeHostName.h"
#include "hostsetup/HostsLines.h"

namespace {

std::string joined(const HostsLines& lines) {
    std::string text;
    for (const std::string& line : lines.lines()) text += line;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    HostsLines whole;
    whole.feed(text.data(), text.size());
    HostsLines chunked;
    for (std::size_t at = 0; at < text.size(); at += chunk)
        chunked.feed(text.data() + at, std::min(chunk, text.size() - at));
    if (joined(whole) != text || whole.lines() != chunked.lines()) std::abort();

    const std::string name = bridgeHostName;
    HostsLines cleaned = whole;
    cleaned.removeLinesContaining(name);
    const auto& before = whole.lines();
    const auto& after = cleaned.lines();
    if (after.size() > before.size()) std::abort();
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool named = before[i].find(name) != std::string::npos;
        if (after[i].find(name) != std::string::npos || (!named && after[i] != before[i])) std::abort();
    }
    return 0;
}
