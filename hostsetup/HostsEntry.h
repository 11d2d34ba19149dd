#pragma once

#include <string>

// Exit codes of kvpm-dns.
enum HostsExitCode : int {
    hostsDone = 0,
    hostsBadCommandLine = 1,
    hostsTooManyArguments = 2,
    hostsUnknownArgument = 3,
    hostsCannotOpen = 4,
    hostsWriteFailed = 5,
    hostsShortWrite = 7,
};

// "\r\n127.0.0.1", ten blanks, the bridge's host name, "\r\n".
std::string hostsEntryLine();

// Appends hostsEntryLine() to the hosts file. A short write is undone before 7 is returned.
HostsExitCode addHostsEntry(const std::string& hostsPath);

// Replaces the hosts file by a copy without the lines that name the bridge's host. The copy is
// written completely to a new file, synced and renamed over the original, which keeps its bytes
// on any failure.
HostsExitCode cleanHostsEntries(const std::string& hostsPath);
