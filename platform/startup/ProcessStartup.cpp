/*
 * Only SIGPIPE is set to be ignored; no other signal handling changes here.
 */
#include "platform/startup/ProcessStartup.h"

#include <csignal>

namespace platform {

void disableFaultDialogs() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
