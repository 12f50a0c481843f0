// The program file's own path as bytes, and the portal's form of a key.
#include "platform/programfile.h"
#include "platform/hotkey.h"
#include "platform/portalhotkey.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

// ProgramFileName must equal what realpath gives for /proc/self/exe, so every link on the way to
// the running file is resolved; the last check ties the result to this test binary's own file
// name.
TEST(ProgramFile, IsTheRunningFileWithLinksResolved) {
    char real[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", real), nullptr);
    EXPECT_EQ(ProgramFileName(), std::string(real));
    EXPECT_EQ(ProgramFileName().substr(ProgramFileName().rfind('/') + 1), "programfile_test");
}

// The directory keeps its trailing slash: for "/a/b/programfile_test" it is "/a/b/".
TEST(ProgramFile, DirectoryIsCutAfterTheLastSlash) {
    const std::string file = ProgramFileName();
    EXPECT_EQ(ProgramDirectory(), file.substr(0, file.rfind('/') + 1));
    EXPECT_EQ(ProgramDirectory().back(), '/');
}

struct TriggerCase {
    const char* name;
    unsigned modifiers;
    const char* trigger;
};
// gtest prints each parameter through this, so failure messages and listings show the case's name
// rather than its raw bytes.
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class PortalTrigger : public ::testing::TestWithParam<TriggerCase> {};

// The expected text puts CTRL, ALT, SHIFT and LOGO in that order, each followed by '+', and the
// key's name last; with no modifiers it is the key's name alone.
TEST_P(PortalTrigger, NamesTheModifiersThenTheKey) {
    EXPECT_EQ(PortalHotKey::Trigger(GetParam().modifiers, VK_HOME).toStdString(), GetParam().trigger);
}

// The last argument names each instance after its case, e.g.
// Keys/PortalTrigger.NamesTheModifiersThenTheKey/ControlAlt.
INSTANTIATE_TEST_SUITE_P(
    Keys, PortalTrigger,
    ::testing::Values(TriggerCase{"Plain", 0, "Home"}, TriggerCase{"Shift", MOD_SHIFT, "SHIFT+Home"},
                      TriggerCase{"ControlAlt", MOD_CONTROL | MOD_ALT, "CTRL+ALT+Home"},
                      TriggerCase{"All", MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN, "CTRL+ALT+SHIFT+LOGO+Home"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
