// The error box's text rule, on its own: no Qt, no window.
#include "base/errorbox.h"
#include "base/exception.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One case: the message handed to ErrorBoxText, the text it must return, and a name that labels
// the generated test.
struct TextCase {
    const char* name;
    std::string message;
    std::string shown;
};

// GoogleTest prints a failing parameter through PrintTo, so a failure shows only the case's name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ErrorBoxTextRule : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorBoxTextRule, AddsAFullStopOnlyAfterBytesThatSortAfterIt) {
    EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
}

// "path/" becomes "path/." because '/' (0x2F) sorts after '.' (0x2E), while "a," stays as is
// because ',' (0x2C) sorts before it.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextRule,
    ::testing::Values(TextCase{"Letter", "Unable to write to /x/TvAds.ini", "Unable to write to /x/TvAds.ini."},
                      TextCase{"Slash", "path/", "path/."}, TextCase{"Digit", "error 5", "error 5."},
                      TextCase{"FullStop", "Done.", "Done."}, TextCase{"Bang", "Oops!", "Oops!"},
                      TextCase{"Space", "trailing ", "trailing "}, TextCase{"Comma", "a,", "a,"},
                      TextCase{"HighByte", "Caf\xE9", "Caf\xE9."}, TextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Exception is caught as std::exception, so this also checks that it derives from it and that
// what() returns the message unchanged.
TEST(ExceptionType, CarriesItsMessage) {
    try {
        throw Exception("Unable to write to /x");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to write to /x");
    }
}

}  // namespace
