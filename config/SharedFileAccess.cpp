/*
 * Applies the platform's group-sharing file rights and prints any failure, naming the step that
 * failed and its numeric error code. Nothing is returned or thrown.
 */
#include "config/SharedFileAccess.h"

#include "platform/fs/SharedFileMode.h"

#include "platform/console/ConsoleMessage.h"

namespace {

void report(const std::optional<platform::fs::ShareFailure>& failure)
{
    if (!failure)
        return;
    // Cast to unsigned so the code prints as a plain number.
    const unsigned error = static_cast<unsigned>(failure->error);
    switch (failure->step) {
    case platform::fs::ShareStep::Trustee:
        platform::console::output("AllocateAndInitializeSid() failed, error ", error, '\n');
        break;
    case platform::fs::ShareStep::Apply:
        platform::console::output("SetFileSecurity failed, error ", error, '\n');
        break;
    }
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
