#pragma once

#include <string>

namespace trusttest {

// A fresh directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// Runs a shell command with `input` on its stdin; returns its stdout, throws when it fails.
std::string runCommand(const std::string& command, const std::string& input = "");

// Test keys made by the helper script once per process (private.pem, public.pem, ...).
const TempDir& testKeys();
std::string testKey(const std::string& name);

// A compact JWS of `payload` signed with the named test key.
std::string signJws(const std::string& payload, const std::string& alg = "RS256",
                    const std::string& keyName = "private.pem");

}  // namespace trusttest
