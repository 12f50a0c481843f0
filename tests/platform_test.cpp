// Stand-ins for the platform calls that need no display.
#include "platform/ansitext.h"
#include "platform/shell.h"
#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct TempCase {
    const char* name;
    std::optional<std::string> tmpdir;  // nullopt: unset
    std::string expected;
};

void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

class TempPath : public ::testing::TestWithParam<TempCase> {};

TEST_P(TempPath, FollowsTmpdirWithATrailingSlash) {
    const TempCase& c = GetParam();
    if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1); else ::unsetenv("TMPDIR");
    std::array<char, 261> buffer{};
    const std::size_t n = GetTempPath(260, buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(n, c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempPath,
    ::testing::Values(TempCase{"Unset", std::nullopt, "/tmp/"}, TempCase{"Empty", "", "/tmp/"},
                      TempCase{"NoTrailingSlash", "/var/tmp", "/var/tmp/"},
                      TempCase{"TrailingSlash", "/var/tmp/", "/var/tmp/"},
                      // 259 characters with the slash: fits the 260 the buffer is given.
                      TempCase{"LongestThatFits", "/" + std::string(258, 'd'), "/" + std::string(258, 'd') + "/"},
                      TempCase{"TooLong", "/" + std::string(259, 'd'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebAddress, OnlyHttpAndHttpsAreHandedOver) {
    for (const char* ok : {"http://pctv.example", "https://ok.example/x?y=1", "HTTP://UPPER.example"})
        EXPECT_TRUE(IsWebAddress(ok)) << ok;
    for (const char* bad : {"", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "xterm",
                            "ftp://files.example", "http://", "mailto:a@b.example", "smb://host/share"})
        EXPECT_FALSE(IsWebAddress(bad)) << bad;
}

TEST(AnsiText, Utf8IsShownAsSuchAnythingElseAsLatin1) {
    EXPECT_EQ(AnsiToText("News (Live)"), QString("News (Live)"));
    EXPECT_EQ(AnsiToText("\xE6\x97\xA5"), QString::fromUtf8("\xE6\x97\xA5"));
    EXPECT_EQ(AnsiToText("Caf\xE9"), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(AnsiToText("Caf\xC3\xA9"), QString::fromUtf8("Caf\xC3\xA9"));
}

}  // namespace
