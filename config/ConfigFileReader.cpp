/*
 * Reads a configuration file whole into memory after validating its path. It refuses anything that
 * is not a regular file or is larger than maxConfigFileSize. Each failure prints one message
 * through the console helper and returns false, leaving the output untouched.
 */
#include "config/ConfigFileReader.h"

#include "config/ConfigPath.h"
#include "platform/console/ConsoleMessage.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool fail(const char* message)
{
    platform::console::writeOutput(message);
    return false;
}

const char* const readError = "An error has occurred during the reading of the configuration file.";

}  // namespace

bool readConfigFile(const char* path, std::string& out)
{
    const std::string checked = validateConfigPath(path);
    // Opened without waiting, so that a FIFO under the name cannot hold the reader.
    const int fd = ::open(checked.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // fdopen takes over the descriptor only on success, so a failed fdopen leaves it to be closed
    // by hand; after that the File closer closes both.
    File file(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return fail("Unable to read the configuration file.");
    }

    struct stat status {};
    // fstat on the open descriptor checks the file actually opened, not whatever the name points
    // to afterwards.
    if (::fstat(fd, &status) != 0)
        return fail("fstat error");
    if (!S_ISREG(status.st_mode))
        return fail("Unable to read the configuration file.");

    // The size comes from seeking to the end: a 2 MiB file gives 2097152, above 1048576, and is
    // refused before any allocation.
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return fail(readError);
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return fail(readError);
    const auto size = static_cast<std::size_t>(end);
    if (size > maxConfigFileSize)
        return fail("Unable to allocate the memory for the reading of the configuration file.");

    // One extra byte holds the terminator; nothrow new turns an allocation failure into a message
    // instead of an exception.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (!buffer)
        return fail("Unable to allocate the memory for the reading of the configuration file.");
    if (std::fread(buffer.get(), 1, size, file.get()) != size)
        return fail(readError);
    buffer[size] = '\0';
    // strlen stops at an embedded NUL, so text after one is dropped; out is changed only here,
    // after every check has passed.
    out.append(buffer.get(), std::strlen(buffer.get()));
    return true;
}
