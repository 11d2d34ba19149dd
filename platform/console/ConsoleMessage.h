#pragma once

#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

// Diagnostics of the programs. Each message is formatted first, then written unbuffered in one
// write of the whole text (more only when the system takes part of it), so that a message of
// another thread never cuts into it.
namespace platform::console {

void writeError(std::string_view text);
void writeOutput(std::string_view text);
// The system's error report on standard error: text, ": ", the description of errno, a line end.
void systemError(std::string_view text);

// The parts as an output stream of the classic locale writes them, as one text.
template <typename... Parts>
std::string message(Parts&&... parts) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    (text << ... << std::forward<Parts>(parts));
    return text.str();
}

template <typename... Parts>
void error(Parts&&... parts) {
    writeError(message(std::forward<Parts>(parts)...));
}

template <typename... Parts>
void output(Parts&&... parts) {
    writeOutput(message(std::forward<Parts>(parts)...));
}

}  // namespace platform::console
