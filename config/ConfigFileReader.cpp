#include "config/ConfigFileReader.h"

#include "config/ConfigPath.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool fail(const char* message)
{
    std::fputs(message, stdout);
    return false;
}

const char* const readError = "An error has occurred during the reading of the configuration file.";

}  // namespace

bool readConfigFile(const char* path, std::string& out)
{
    const std::string checked = validateConfigPath(path);
    File file(std::fopen(checked.c_str(), "rb"));
    if (!file)
        return fail("Unable to read the configuration file.");

    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) != 0)
        return fail("fstat error");

    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return fail(readError);
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return fail(readError);
    const auto size = static_cast<std::size_t>(end);
    if (size > maxConfigFileSize)
        return fail("Unable to allocate the memory for the reading of the configuration file.");

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (!buffer)
        return fail("Unable to allocate the memory for the reading of the configuration file.");
    if (std::fread(buffer.get(), 1, size, file.get()) != size)
        return fail(readError);
    buffer[size] = '\0';
    out.append(buffer.get(), std::strlen(buffer.get()));
    return true;
}
