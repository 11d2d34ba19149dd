#include "core/PortFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/SharedFileAccess.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens without following a symbolic link at the last component and without waiting (a FIFO
// opens at once); anything but a regular file is closed again. Shared access is given through
// the descriptor.
std::FILE* openSharedFile(const std::string& path, int flags, const char* mode) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    setSharedFileAccess(fd, path.c_str());
    std::FILE* file = ::fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

bool readLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

}  // namespace

bool parsePortLine(const std::string& line, int& port) {
    const char* begin = line.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    port = static_cast<int>(value);
    return true;
}

PreferredPorts readPortFile(const std::string& path) {
    PreferredPorts preferred;
    std::unique_ptr<std::FILE, FileCloser> file(openSharedFile(path, O_RDONLY, "r"));
    if (!file)
        return preferred;
    std::string line;
    if (!readLine(file.get(), line) || !parsePortLine(line, preferred.tls))
        return preferred;
    if (readLine(file.get(), line))
        parsePortLine(line, preferred.plain);
    return preferred;
}

void writePortFile(const std::string& path, int tlsPort, int plainPort) {
    // A fresh file: what stood under the name (another user's FIFO or hard link) is not written through.
    ::unlink(path.c_str());
    std::unique_ptr<std::FILE, FileCloser> file(openSharedFile(path, O_WRONLY | O_CREAT | O_EXCL, "w"));
    if (!file)
        return;
    std::fprintf(file.get(), "%d\r\n%d\r\n", tlsPort, plainPort);
}
