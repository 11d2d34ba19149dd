#pragma once

#include <string>
#include <vector>

// Where a key's volume carries its PKCS#11 library.
constexpr const char* tokenLibraryRelativePath = "ZqtPKCS11/Linux/libzqtpkcs11.so";

// Resolved absolute paths of the token libraries on the CD-ROM volumes, in volume order. A
// library counts only as a regular file whose resolved path stays inside its volume; a volume
// that cannot be examined is skipped like one without the library.
std::vector<std::string> findTokenLibraries();
