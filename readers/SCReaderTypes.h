#pragma once

#include <cstdint>
#include <string>

// One smart-card reader as the listing sees it.
struct SCReader {
    std::string readerName;
    bool isCardInserted = false;
    bool isFromOrvane = false;
};

// Status record of every reader operation; code indexes the status table.
struct SCReaderResult {
    int32_t code = 0;
    std::string resultCode;
    std::string additionalData;
    std::string secureCode;
    std::string atr;
    std::string response;
    std::string stxData;
};
