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
    if (c.tmpdir)
        ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::array<char, 261> buffer{};
    const std::size_t n = GetTempPath(260, buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(n, c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, TempPath,
                         ::testing::Values(TempCase{"Unset", std::nullopt, "/tmp/"}, TempCase{"Empty", "", "/tmp/"},
                                           TempCase{"NoTrailingSlash", "/var/tmp", "/var/tmp/"},
                                           TempCase{"TrailingSlash", "/var/tmp/", "/var/tmp/"},
                                           // 259 characters with the slash: fits the 260 the buffer is given.
                                           TempCase{"LongestThatFits", "/" + std::string(258, 'd'),
                                                    "/" + std::string(258, 'd') + "/"},
                                           TempCase{"TooLong", "/" + std::string(259, 'd'), ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which links may go to the browser, byte for byte as the file holds them.
struct AddressCase {
    const char* name;
    std::string address;
    bool web;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyHttpAndHttpsWithAHost) { EXPECT_EQ(IsWebAddress(GetParam().address), GetParam().web); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WebAddress,
    ::testing::Values(
        AddressCase{"Http", "http://pctv.example", true},
        AddressCase{"HttpsWithQuery", "https://ok.example/x?y=1", true},
        AddressCase{"CapitalsInSchemeAndHost", "HTTP://Example.COM/Path", true},
        AddressCase{"SpaceInPath", "http://example.com/a b", true},
        AddressCase{"UserAndPort", "http://u:p@example.com:8080/", true},
        AddressCase{"QueryRightAfterHost", "http://example.com?x=1", true},
        AddressCase{"Ipv6", "http://[::1]:8712/", true}, AddressCase{"Latin1Byte", "http://example.com/caf\xE9", true},
        AddressCase{"Empty", "", false}, AddressCase{"LocalFile", "file:///etc/passwd", false},
        AddressCase{"ProgramPath", "/usr/bin/xterm", false}, AddressCase{"Script", "javascript:alert(1)", false},
        AddressCase{"ProgramName", "xterm", false}, AddressCase{"Ftp", "ftp://files.example", false},
        AddressCase{"NoHost", "http://", false}, AddressCase{"NoHostWithPath", "http:///etc/passwd", false},
        AddressCase{"PortOnly", "http://:80/", false}, AddressCase{"UserOnly", "http://user@/x", false},
        AddressCase{"EmptyIpv6", "http://[]/", false}, AddressCase{"UnclosedIpv6", "http://[::1/", false},
        AddressCase{"NoSlashes", "http:example.com", false},
        AddressCase{"LookAlikeScheme", "httpx://example.com", false}, AddressCase{"Mail", "mailto:a@b.example", false},
        AddressCase{"Share", "smb://host/share", false}, AddressCase{"ControlByte", "http://example.com/\x01", false},
        AddressCase{"Tab", "http://example.com/\tx", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiText, Utf8IsShownAsSuchAnythingElseAsLatin1) {
    EXPECT_EQ(AnsiToText("News (Live)"), QString("News (Live)"));
    EXPECT_EQ(AnsiToText("\xE6\x97\xA5"), QString::fromUtf8("\xE6\x97\xA5"));
    EXPECT_EQ(AnsiToText("Caf\xE9"), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(AnsiToText("Caf\xC3\xA9"), QString::fromUtf8("Caf\xC3\xA9"));
}

}  // namespace
