#pragma once

#include "PcscTestPeers.h"
#include "SCReaderConnection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A private pcscd with the virtual card inserted in the first reader and a connection made to it.
class ReaderStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        pcscd.start();
        insertCard();
    }

    void insertCard(const std::vector<std::string>& options = {}) {
        card.insert(pcscd.port(0), options);
        ASSERT_TRUE(waitForCardState(reader(), true)) << "virtual card not seen";
    }

    void removeCard() {
        card.remove();
        ASSERT_TRUE(waitForCardState(reader(), false));
    }

    // Writes the card's rules file (a JSON list) and restarts the card with it.
    void insertCardWithRules(const std::string& rulesJson, std::vector<std::string> options = {}) {
        const std::string rules = pcscd.directory() + "/rules.json";
        std::ofstream(rules) << rulesJson;
        options.insert(options.end(), {"--rules", rules});
        removeCard();
        insertCard(options);
    }

    static std::string reader() { return PrivatePcscd::readerName(0); }

    PrivatePcscd pcscd;
    VirtualCard card{pcscd.directory() + "/card.log"};
};
