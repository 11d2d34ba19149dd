/*
 * Reads the configuration version and installs new configurations through a pending file that is
 * renamed over the current one. updateConfigFile validates and version-checks incoming text,
 * creates the pending file exclusively with owner-only mode, writes and fsyncs it, then renames
 * it. swapPendingConfig installs a pending file left on disk, after checking its owner and
 * contents. updateConfigFile takes configSwapMutex itself, while swapPendingConfig expects its
 * caller to hold it. After each rename the folder is fsynced so the swap is durable.
 */
#include "config/ConfigUpdate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "config/ConfigDirectory.h"
#include "config/ConfigFileReader.h"
#include "config/ConfigParser.h"
#include "config/ConfigPath.h"
#include "config/SharedFileAccess.h"
#include "core/Processor.h"
#include "platform/console/ConsoleMessage.h"
#include "platform/fs/SharedFileMode.h"

namespace {

constexpr int unknownConfigVersion = 99999;

// Owns one POSIX descriptor, with -1 meaning none. After a reset, the destructor closes nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false (errno set) when the close reports a failed write.
    bool reset() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // write may store fewer bytes than asked. The loop resumes after the last byte written,
        // and on EINTR it retries the same range.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Examples: "a/b/c.cfg" gives "a/b", "/c.cfg" gives "/", and "c.cfg" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the folder of path durable.
void syncFolderOf(const std::string& path) {
    Descriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// Leading decimal number of the text's first line, as strtol reads it; false when none.
bool leadingVersion(const std::string& text, long& version) {
    // Only the first line is parsed. strtol skips leading blanks and stops at the first non-digit,
    // so "12 rest" gives 12, and errno flags a value beyond long.
    const std::string line = text.substr(0, text.find('\n'));
    const char* begin = line.c_str();
    char* end = nullptr;
    errno = 0;
    version = std::strtol(begin, &end, 10);
    return end != begin && errno == 0;
}

json::Object notNeeded(int current) {
    json::Object result;
    result["updateNeeded"] = false;
    result["currentVersion"] = current;
    return result;
}

json::Object creationError() {
    return Processor::integrationError(std::string("Error creating new config file:") + std::strerror(errno));
}

}  // namespace

std::mutex& configSwapMutex() {
    static std::mutex mutex;
    return mutex;
}

int readConfigVersion(const std::string& dir) {
    std::ifstream file(dir + configFileName);
    std::string line;
    if (!file || !std::getline(file, line))
        return unknownConfigVersion;
    return std::stoi(line);
}

int getConfigVersion() { return readConfigVersion(configDirectory()); }

bool replaceConfigFile(const std::string& configPath, const std::string& newPath) {
    // On POSIX, rename replaces the target atomically within one file system, so readers see
    // either the old or the new file. errno is saved across remove so the message reports the
    // rename's cause.
    if (std::rename(newPath.c_str(), configPath.c_str()) != 0) {
        const int renameError = errno;
        std::remove(newPath.c_str());
        errno = renameError;
        platform::console::systemError("Error renaming config file");
        return false;
    }
    syncFolderOf(configPath);
    return true;
}

bool swapPendingConfig(const std::string& dir) {
    const std::string configPath = validateConfigPath(dir, configFileName);
    const std::string newPath = dir + configNewFileName;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open. This
    // descriptor only serves the ownership check and is closed before the file is read by path.
    Descriptor pending(::open(newPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (pending.get() < 0)
        return false;
    // Only a file of this user is swapped in; a FIFO or another user's file or link is not.
    const bool own = platform::fs::isOwnSingleLinkFile(pending.get());
    pending.reset();

    std::string text;
    if (!own || !readConfigFile(newPath.c_str(), text) || !isValidConfigText(text)) {
        std::remove(newPath.c_str());
        platform::console::writeError("\nPending configuration file is not valid; removed.\n");
        return false;
    }
    return replaceConfigFile(configPath, newPath);
}

json::Object updateConfigFile(const std::string& text) {
    std::lock_guard<std::mutex> lock(configSwapMutex());
    if (!isValidConfigText(text))
        return {};

    const int current = getConfigVersion();
    long offered = 0;
    // Example: with current 7, a text whose first line is "8" goes on. "7", or a first line
    // without a number, stops here.
    if (!leadingVersion(text, offered) || offered <= current)
        return notNeeded(current);

    const std::string dir = configDirectory();
    const std::string newPath = validateConfigPath(dir, configNewFileName);
    const std::string configPath = validateConfigPath(dir, configFileName);
    // A stale pending file is removed first, because O_EXCL below fails on any existing name.
    std::remove(newPath.c_str());

    // Created afresh: a name another user made anew in between (a FIFO, a hard link) is refused.
    Descriptor file(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        platform::console::systemError("Error in creating the configuration file");
        return creationError();
    }
    struct stat status {};
    int statError = 0;
    if (::fstat(file.get(), &status) != 0)
        statError = errno;
    else if (!platform::fs::isOwnSingleLinkFile(file.get()))
        statError = EPERM;
    // Either failure closes and removes the new name, then reports with the saved errno, which is
    // EPERM for a foreign or multiply linked file.
    if (statError != 0) {
        file.reset();
        std::remove(newPath.c_str());
        errno = statError;
        platform::console::systemError("fstat error");
        return creationError();
    }
    setSharedFileAccess(file.get(), newPath.c_str());

    // The result of reset is checked because close can report a deferred write error. The file is
    // complete on disk before the rename.
    if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0 || !file.reset()) {
        platform::console::systemError("Error writing the configuration file");
        std::remove(newPath.c_str());
        return {};
    }
    platform::console::writeOutput("New configuration file created\n");

    if (!replaceConfigFile(configPath, newPath))
        return {};
    json::Object done;
    done["updateDone"] = true;
    return done;
}
