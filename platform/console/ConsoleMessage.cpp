#include "platform/console/ConsoleMessage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::console {

namespace {

// What one write leaves is written by the next; a failure drops the rest of the message.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void writeError(std::string_view text) { writeAll(STDERR_FILENO, text); }

void writeOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void systemError(std::string_view text) {
    const char* const description = std::strerror(errno);
    writeError(message(text, ": ", description, '\n'));
}

}  // namespace platform::console
