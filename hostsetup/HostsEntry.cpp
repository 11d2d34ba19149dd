/*
 * Adds or removes the bridge host's line in a hosts file. addHostsEntry appends the line in place
 * with one write and truncates back to the old size if that write comes up short.
 * cleanHostsEntries reads the file through HostsLines, drops every line naming the host and writes
 * the rest to a new file beside it with the original's owner and mode. It then renames that file
 * over the original, so a reader sees either the old file or the new one. Both functions open the
 * target only as an existing regular file and return a HostsExitCode.
 */
#include "hostsetup/HostsEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "BridgeHostName.h"
#include "hostsetup/HostsLines.h"

// The entry line is 2 + 9 + 10 + name + 2 characters long, so a 76-character name makes it exactly
// 99.
static_assert(std::char_traits<char>::length(bridgeHostName) <= 76,
              "the host name must fit the 99-character hosts line");

namespace {

// Owns one descriptor and closes it on destruction unless close() already has; -1 means nothing is
// owned.
class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    // Closes now and tells whether the close succeeded.
    bool close() {
        int rc = ::close(fd);
        fd = -1;
        // Reports the close result so callers can turn a failed close into a write failure.
        return rc == 0;
    }

private:
    int fd;
};

// Opens an existing regular file without following a final symbolic link or blocking on a FIFO.
int openRegular(const std::string& path, int access, struct stat& status) {
    // O_NONBLOCK keeps the open from hanging on a FIFO. The regular-file check runs on the opened
    // descriptor, so it applies to the very file that was opened.
    int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One write of the whole buffer (repeated only when interrupted before writing anything).
HostsExitCode writeOnce(int fd, const std::string& bytes) {
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return hostsWriteFailed;
    // A partial write is not continued. For example, 23 bytes with 10 accepted give
    // hostsShortWrite.
    if (static_cast<std::size_t>(written) < bytes.size()) return hostsShortWrite;
    return hostsDone;
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // "hosts" gives ".", "/hosts" gives "/", and "/etc/hosts" gives "/etc".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads the whole file into lines; false on a read error.
bool readAll(int fd, HostsLines& lines) {
    char chunk[100];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A zero-byte read is end of file.
        if (n == 0) return true;
        lines.feed(chunk, static_cast<std::size_t>(n));
    }
}

// Writes the kept lines, gives the file the original's owner and mode and syncs it.
HostsExitCode writeReplacement(Fd& out, const HostsLines& lines, const struct stat& original) {
    for (const std::string& line : lines.lines()) {
        if (line.empty()) continue;
        if (HostsExitCode code = writeOnce(out.get(), line); code != hostsDone) return code;
    }
    struct stat created;
    if (::fstat(out.get(), &created) != 0) return hostsWriteFailed;
    // fchown is called only when owner or group differ, so a caller unable to chown still succeeds
    // when they already match.
    if ((created.st_uid != original.st_uid || created.st_gid != original.st_gid) &&
        ::fchown(out.get(), original.st_uid, original.st_gid) != 0) {
        return hostsWriteFailed;
    }
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits of st_mode.
    if (::fchmod(out.get(), original.st_mode & 07777) != 0) return hostsWriteFailed;
    // The contents are synced before the close and before the caller's rename, so the replacement
    // is on disk before it takes the original's place.
    if (::fsync(out.get()) != 0) return hostsWriteFailed;
    return out.close() ? hostsDone : hostsWriteFailed;
}

}  // namespace

std::string hostsEntryLine() {
    // The leading line end keeps the entry on its own line even when the file does not end with
    // one.
    return std::string("\r\n127.0.0.1          ") + bridgeHostName + "\r\n";
}

HostsExitCode addHostsEntry(const std::string& hostsPath) {
    const std::string line = hostsEntryLine();
    struct stat status;
    // O_APPEND places the line at the end even if the file grew after it was opened.
    Fd hosts(openRegular(hostsPath, O_WRONLY | O_APPEND, status));
    if (hosts.get() < 0) return hostsCannotOpen;

    HostsExitCode code = writeOnce(hosts.get(), line);
    // Truncates back to the size seen at open. If the truncate fails, the result is ignored.
    if (code == hostsShortWrite && ::ftruncate(hosts.get(), status.st_size) != 0) {
        // The partial line stays; the short write is reported either way.
    }
    // The file is synced only after a full write.
    if (code == hostsDone && ::fsync(hosts.get()) != 0) code = hostsWriteFailed;
    // A failed close overrides only a success, so an earlier failure code is kept.
    if (!hosts.close() && code == hostsDone) code = hostsWriteFailed;
    return code;
}

HostsExitCode cleanHostsEntries(const std::string& hostsPath) {
    // The temporary name is the hosts path plus ".pm_" and the current time in seconds.
    const std::string tempPath =
        hostsPath + ".pm_" + std::to_string(static_cast<std::uint32_t>(std::time(nullptr)));

    struct stat original;
    Fd hosts(openRegular(hostsPath, O_RDONLY, original));
    if (hosts.get() < 0) return hostsCannotOpen;
    // O_EXCL makes an existing file with this name fail the call with hostsCannotOpen instead of
    // being overwritten. Mode 0600 holds until writeReplacement copies the original's mode.
    Fd temp(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temp.get() < 0) return hostsCannotOpen;

    HostsLines lines;
    // A read error is reported as hostsCannotOpen.
    HostsExitCode code = hostsCannotOpen;
    if (readAll(hosts.get(), lines)) {
        lines.removeLinesContaining(bridgeHostName);
        code = writeReplacement(temp, lines, original);
    }
    // The rename happens only after a complete write. On any failure the temporary file is
    // unlinked and the original stays as it was.
    if (code == hostsDone && ::rename(tempPath.c_str(), hostsPath.c_str()) != 0) code = hostsWriteFailed;
    if (code != hostsDone) {
        ::unlink(tempPath.c_str());
        return code;
    }
    // Syncing the directory makes the rename durable. A failure here is ignored, because the file
    // has already been replaced.
    Fd directory(::open(directoryOf(hostsPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return hostsDone;
}
