#include "config/SharedFileAccess.h"

#include "platform/fs/SharedFileMode.h"

#include <cstdio>

void setSharedFileAccess(const char* path)
{
    const auto failure = platform::fs::shareFileWithFolderGroup(path);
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
