#include "ProcessPriority.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace platform {

namespace {

constexpr int highPriorityRaise = 10;

// The nice value the process started with, read during static initialisation.
const int normalNice = [] {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : nice;
}();

// On Linux the nice value belongs to each thread, so every task of the process is set.
void setAllThreads(int nice) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = task.path().filename().string();
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(std::stoul(name)), nice);
    }
}

}  // namespace

void setHighProcessPriority() { setAllThreads(normalNice - highPriorityRaise); }

void setNormalProcessPriority() { setAllThreads(normalNice); }

}  // namespace platform
