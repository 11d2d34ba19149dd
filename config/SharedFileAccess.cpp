#include "config/SharedFileAccess.h"

#include "platform/fs/SharedFileMode.h"

#include <cstdio>

namespace {

void report(const std::optional<platform::fs::ShareFailure>& failure)
{
    if (!failure)
        return;
    const unsigned error = static_cast<unsigned>(failure->error);
    switch (failure->step) {
    case platform::fs::ShareStep::Trustee:
        std::printf("AllocateAndInitializeSid() failed, error %u\n", error);
        break;
    case platform::fs::ShareStep::Apply:
        std::printf("SetFileSecurity failed, error %u\n", error);
        break;
    }
    std::fflush(stdout);
}

}  // namespace

void setSharedFileAccess(const char* path)
{
    report(platform::fs::shareFileWithFolderGroup(path));
}

void setSharedFileAccess(int fd, const char* path)
{
    report(platform::fs::shareOpenFileWithFolderGroup(fd, path));
}
