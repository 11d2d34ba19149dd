#pragma once

#include <string>

// The version request of "core." with its fixed reply, and the integration error of a reply.
extern const std::string versionRequest;
extern const std::string versionReply;
// The reply's "integrationError" text; the reply itself in angle brackets when it has no data.
std::string errorOf(const std::string& reply);
