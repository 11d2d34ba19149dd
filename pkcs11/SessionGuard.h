#pragma once

#include "Cryptoki.h"

// Logs out of and closes a session when it goes out of scope; both results are ignored.
class SessionGuard {
public:
    SessionGuard(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session) : functions(functions), session(session) {}
    ~SessionGuard() {
        functions.C_Logout(session);
        functions.C_CloseSession(session);
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    CK_FUNCTION_LIST& functions;
    CK_SESSION_HANDLE session;
};
