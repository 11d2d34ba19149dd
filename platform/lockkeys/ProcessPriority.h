#pragma once

namespace platform {

// Raises every thread of the process to the high priority (nice -10) or sets it back to the
// priority the process started with. Failures (no right to raise) are ignored.
void setHighProcessPriority();
void setNormalProcessPriority();

}  // namespace platform
