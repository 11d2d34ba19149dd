#pragma once

#include <string>

#include "TempDir.h"

namespace trusttest {

using testing_support::TempDir;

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
