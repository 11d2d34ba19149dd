// kvpm-dns: maps the bridge's host name to 127.0.0.1 in the hosts file. With "/clean" it first
// removes every line naming that host, waits a second, then adds the line anew.
#include <unistd.h>

#include <cstring>

#include "hostsetup/HostsEntry.h"

#ifndef KV_HOSTS_PATH
#error "KV_HOSTS_PATH must name the hosts file"
#endif

int main(int argc, char** argv) {
    const std::string hostsPath = KV_HOSTS_PATH;
    if (argc < 1) return hostsBadCommandLine;
    if (argc == 1) return addHostsEntry(hostsPath);
    if (argc > 2) return hostsTooManyArguments;
    if (std::strcmp(argv[1], "/clean") != 0) return hostsUnknownArgument;

    if (HostsExitCode code = cleanHostsEntries(hostsPath); code != hostsDone) return code;
    ::sleep(1);
    return addHostsEntry(hostsPath);
}
