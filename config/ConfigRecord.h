#pragma once

// The decrypted configuration: NUL-terminated PEM texts. Whoever declares one
// owns it, fills it with zeros before loading and again after use.
struct ConfigRecord {
    char whitelistKey[512];       // public key that verifies whitelist documents
    char serverKey[2048];         // private key of the TLS server
    char serverCertChain[10240];  // server certificate, then each further chain certificate after one LF
    char serverCert[4096];        // server certificate alone
};
