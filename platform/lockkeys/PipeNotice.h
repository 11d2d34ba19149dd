#pragma once

#include <string>

namespace platform {

// The Unix socket "$XDG_RUNTIME_DIR/MirrelPipe"; empty when XDG_RUNTIME_DIR is not set.
std::string mirrelPipePath();

// Sends "QUIT\n" and a zero byte to whoever listens on the pipe socket, without waiting and
// without SIGPIPE; nobody listening, or any failure, is ignored.
void sendPipeQuit();

}  // namespace platform
