#pragma once

#include <string>

// The ports the servers used last, from "port.conf"; 0 where none could be read.
struct PreferredPorts {
    int tls = 0;
    int plain = 0;
};

// Reads a port as strtol does in base 10 (leading blanks, a sign, trailing text ignored);
// false without a leading number or outside the range of a 32-bit int.
bool parsePortLine(const std::string& line, int& port);

// Line 1 the TLS port, line 2 the plain port; a line that does not convert ends the reading.
// Only a regular file is read.
PreferredPorts readPortFile(const std::string& path);

// Writes "<tls>\r\n<plain>\r\n" into a file created afresh under the name; nothing happens
// when it cannot be created (another process made the name anew in between).
void writePortFile(const std::string& path, int tlsPort, int plainPort);
