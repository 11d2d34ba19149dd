/*
 * Gives a file in a shared folder the folder's group and mode 0660, acting only through an open
 * descriptor after checking it is a regular single-link file owned by the effective user; a
 * failure reports its step and errno.
 */
#include "platform/fs/SharedFileMode.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {
namespace {

// "a/b" gives "a", "/x" gives "/", a bare name gives ".".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Closes the descriptor on every return path once the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool isOwnSingleLinkFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

std::optional<ShareFailure> shareFileWithFolderGroup(const char* path)
{
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0)
        return ShareFailure{ShareStep::Trustee, errno};
    // O_NOFOLLOW makes a symbolic link fail to open instead of being followed; O_NONBLOCK keeps a
    // FIFO from blocking the open before the checks reject it.
    Descriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return ShareFailure{ShareStep::Apply, errno};
    return shareOpenFileWithFolderGroup(file.get(), path);
}

std::optional<ShareFailure> shareOpenFileWithFolderGroup(int fd, const char* path)
{
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0)
        return ShareFailure{ShareStep::Trustee, errno};

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return ShareFailure{ShareStep::Apply, errno};
    if (!S_ISREG(status.st_mode))
        return ShareFailure{ShareStep::Apply, EINVAL};
    if (!isOwnSingleLinkFile(fd))
        return ShareFailure{ShareStep::Apply, EPERM};

    // A uid of -1 leaves the owner unchanged; the group is changed only when it differs from the
    // folder's.
    if (status.st_gid != folder.st_gid && ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0)
        return ShareFailure{ShareStep::Apply, errno};
    if (::fchmod(fd, sharedFileMode) != 0)
        return ShareFailure{ShareStep::Apply, errno};
    return std::nullopt;
}

}  // namespace platform::fs
