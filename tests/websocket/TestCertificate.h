#pragma once

#include <string>

// A throwaway self-signed certificate for localhost, made with OpenSSL at run time.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

const TestCertificate& testCertificate();

// Writes text to a new file in a private temporary folder and returns its path.
std::string writeTemporaryFile(const std::string& name, const std::string& text);
