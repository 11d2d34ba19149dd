// Stands in for the bridge: appends "<pid>\t<working dir>\t<arg>\t<arg>..." to bridge-starts.log
// in its working directory, then waits; it ends by itself after a minute should its test die.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    char cwd[PATH_MAX] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    std::string line = std::to_string(::getpid()) + "\t" + cwd;
    for (int i = 0; i < argc; ++i) line += std::string("\t") + argv[i];
    line += "\n";
    int fd = ::open("bridge-starts.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::write(fd, line.data(), line.size()) < 0) {
        }
        ::close(fd);
    }
    ::sleep(60);
    return 0;
}
