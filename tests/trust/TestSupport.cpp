/*
 * File and shell helpers for the trust tests, plus JWS test material from the jws_tool.py script.
 * Keys are generated once into a temporary directory that lives as long as the process. Each
 * signJws call runs the script's sign command with the payload on stdin.
 */
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trusttest {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string runCommand(const std::string& command, const std::string& input) {
    TempDir scratch;
    writeFile(scratch.file("in"), input);
    // Input and output pass through files in a scratch directory that is removed when runCommand
    // returns, after the output was read.
    const std::string full = command + " < '" + scratch.file("in") + "' > '" + scratch.file("out") + "'";
    const int status = std::system(full.c_str());
    // A command killed by a signal throws just as a nonzero exit status does.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command);
    return readFile(scratch.file("out"));
}

const TempDir& testKeys() {
    static TempDir keys;
    // The static initialiser runs the key script on the first call only; C++ makes that
    // initialisation happen once even with concurrent callers.
    static bool made = [] {
        runCommand(std::string("/usr/bin/python3 ") + KV_TRUST_TEST_DIR "/jws_tool.py keys '" + keys.path() + "'");
        return true;
    }();
    (void)made;
    return keys;
}

std::string testKey(const std::string& name) { return readFile(testKeys().file(name)); }

std::string signJws(const std::string& payload, const std::string& alg, const std::string& keyName) {
    return runCommand(std::string("/usr/bin/python3 ") + KV_TRUST_TEST_DIR "/jws_tool.py sign '" +
                          testKeys().file(keyName) + "' " + alg,
                      payload);
}

}  // namespace trusttest
