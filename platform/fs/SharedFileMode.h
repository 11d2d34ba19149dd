#pragma once

#include <optional>

namespace platform::fs {

// Where giving a file shared access failed.
enum class ShareStep {
    Trustee,  // finding the group of the folder that holds the file
    Apply,    // opening the file or changing its group or mode
};

struct ShareFailure {
    ShareStep step;
    int error;  // errno
};

// Mode of a shared file: owner and group read and write, others nothing.
constexpr unsigned sharedFileMode = 0660;

// True when the open file is a regular file with one link, owned by this process's user:
// nothing another user of a shared folder planted (a FIFO, a device, a hard link).
bool isOwnSingleLinkFile(int fd);

// Gives the regular file at `path` the group of its folder and sharedFileMode.
// The file is opened without following a symbolic link and changed through
// that descriptor only. Returns the failing step, or nothing on success.
std::optional<ShareFailure> shareFileWithFolderGroup(const char* path);

// The same for a file already open as fd, whose name is `path`; a file that is not
// isOwnSingleLinkFile is left unchanged (EINVAL when not regular, EPERM otherwise).
std::optional<ShareFailure> shareOpenFileWithFolderGroup(int fd, const char* path);

}  // namespace platform::fs
