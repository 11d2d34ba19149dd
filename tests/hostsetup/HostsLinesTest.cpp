/*
 * Checks HostsLines against tables of inputs: how fed chunks are split into lines, and how
 * removeLinesContaining empties the lines that name a host and drops the blank lines at the end.
 */
#include "hostsetup/HostsLines.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Feeds each chunk in order to one HostsLines; an empty list feeds nothing.
HostsLines fed(const std::vector<std::string>& chunks) {
    HostsLines lines;
    for (const std::string& chunk : chunks) lines.feed(chunk.data(), chunk.size());
    return lines;
}

TEST(HostsLinesTest, FeedSplitsAfterEachNewlineAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        Lines expected;
    };
    // Each line keeps its '\n', and text after the last '\n' becomes a final line, which is empty
    // when the text ends in '\n' and is also the only line when there is no text at all. Chunks
    // join, so "a\r" then "\nb" give "a\r\n", and empty chunks add nothing.
    const Case cases[] = {
        {{}, {""}},
        {{""}, {""}},
        {{"a\nb"}, {"a\n", "b"}},
        {{"a\r", "\nb", "c\n"}, {"a\r\n", "bc\n", ""}},
        {{"\n\n"}, {"\n", "\n", ""}},
        {{"x", "", "y"}, {"xy"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fed(c.chunks).lines(), c.expected) << ::testing::PrintToString(c.chunks);
    }
}

TEST(HostsLinesTest, RemoveEmptiesNamingLinesAndDropsBlankTail) {
    const std::string host = "portmere.kvlocal.test";
    struct Case {
        const char* what;
        std::string text;
        Lines expected;
    };
    const Case cases[] = {
        {"an earlier run's line and its CR LF line", "127.0.0.1 localhost\r\n\r\n127.0.0.1          " + host + "\r\n",
         {"127.0.0.1 localhost\r\n"}},
        {"last line without a line end is kept", "a\nb", {"a\n", "b"}},
        {"last line without a line end naming the host", "a\n1.2.3.4 " + host, {"a\n"}},
        {"a line of only \\n is kept", "a\n\n", {"a\n", "\n"}},
        {"the host inside a longer name", "1.1.1.1 x" + host + ".other\nb\n", {"", "b\n"}},
        {"letter case differs", "1.1.1.1 PORTMERE.KVLOCAL.TEST\n", {"1.1.1.1 PORTMERE.KVLOCAL.TEST\n"}},
        {"every line blank or naming the host", "\r\n" + host + "\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        HostsLines lines = fed({c.text});
        lines.removeLinesContaining(host);
        EXPECT_EQ(lines.lines(), c.expected) << c.what;
    }
}

}  // namespace
