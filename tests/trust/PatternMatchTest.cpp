#include "trust/PatternMatch.h"
#include "trust/Whitelist.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <string>

TEST(PatternMatch, WholeTextInTheEcmaScriptGrammar) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"https:\\/\\/a\\.example\\.org", "https://a.example.org", true},
        {"https:\\/\\/a\\.example\\.org", "https://a.example.org.evil", false},
        {"https:\\/\\/.*\\.example\\.org", "https://x.y.example.org", true},
        {"https:\\/\\/.*\\.example\\.org", "HTTPS://x.example.org", false},
        {"screader\\..*", "screader.list", true},
        {"https:\\/\\/.*\\.example\\.org", "https://x\r.example.org", false},
        {"a\n^b", "a\nb", false},
        {"(a|b", "a", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WhitelistPattern(c.pattern).matches(c.text), c.matches) << c.pattern << " " << c.text;
}

// The matcher's depth must not grow with the text: the longest origin matches on a thread with
// a small stack, and a pattern that backtracks without end gives up instead of running on.
TEST(PatternMatch, LongestOriginOnASmallStack) {
    const std::string origin = "https://" + std::string(Whitelist::maxOriginLength - 8, 'a');
    bool plain = false;
    bool alternation = false;
    bool exponential = true;
    boost::thread::attributes attributes;
    attributes.set_stack_size(256 * 1024);
    boost::thread matcher(attributes, [&] {
        plain = WhitelistPattern("https:\\/\\/.*").matches(origin);
        alternation = WhitelistPattern("https:\\/\\/(a|b)*").matches(origin);
        exponential = WhitelistPattern("https:\\/\\/(a*)*b").matches(origin);
    });
    matcher.join();
    EXPECT_TRUE(plain);
    EXPECT_TRUE(alternation);
    EXPECT_FALSE(exponential);
}
