/*
 * Builds the path of the per-user Unix socket from XDG_RUNTIME_DIR and sends it a one-shot quit
 * notice over a fresh stream connection, then closes it.
 */
#include "PipeNotice.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

std::string mirrelPipePath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir)
        return std::string();
    return std::string(runtimeDir) + "/MirrelPipe";
}

void sendPipeQuit() {
    const std::string path = mirrelPipePath();
    sockaddr_un address{};
    // sun_path must hold the path and its terminating zero byte, so a path of exactly sizeof
    // sun_path characters is refused too.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // sizeof notice is 6, so the trailing zero byte is sent as part of the notice.
        static const char notice[6] = {'Q', 'U', 'I', 'T', '\n', '\0'};
        [[maybe_unused]] const ssize_t sent = ::send(fd, notice, sizeof notice, MSG_NOSIGNAL);
    }
    ::close(fd);
}

}  // namespace platform
