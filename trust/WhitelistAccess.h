#pragma once

// Where a request may be served, as answered by Whitelist::Check.
enum WhitelistAccess : int {
    WhitelistAccessNone = 0,     // refused on both servers
    WhitelistAccessTlsOnly = 1,  // the TLS server only
    WhitelistAccessAll = 2,      // both servers
};
