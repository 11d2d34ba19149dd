#pragma once

namespace platform {

// Lets a crash end the process without any dialog, and keeps a peer that drops a socket
// from ending the process (SIGPIPE ignored).
void disableFaultDialogs();

}  // namespace platform
