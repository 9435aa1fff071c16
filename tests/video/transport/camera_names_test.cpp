/*
 * Tests how CameraObjectNames builds the names of the shared camera objects and how
 * CameraChannels::Name picks the display name. ScopedEnv sets or clears an environment variable
 * for one scope and restores the earlier value on exit. The infix tests use it on the test-mode
 * variable. The CameraChannelsName fixture uses it to point the machine registry at a folder of
 * its own, where each test writes the name value before reading it back.
 */
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>
#include <ostream>
#include <optional>
#include <string>

#include "platform/registry/registry_store.h"
#include "video/transport/camera_channels.h"
#include "video/transport/camera_object_names.h"

namespace {

// Sets or removes an environment variable for one scope.
class ScopedEnv {
public:
    // The earlier value is read before it is changed, so the destructor can restore it, or remove
    // a variable that was not set.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the object; the callers here
    // pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct InfixCase {
    const char* name;
    std::optional<std::string> value;
    bool infix;
};
void PrintTo(const InfixCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraTestInfix : public testing::TestWithParam<InfixCase> {};

// Only the exact value "1" adds the infix: "0", "x", "11", "1 ", empty and unset all leave it out.
// The largest 32-bit and 64-bit numbers check that frame-ready event names carry both values in
// full decimal.
TEST_P(CameraTestInfix, OnlyExactlyOneSelectsTheTestNames)
{
    ScopedEnv env("CORVANE_CAMERA_TEST", GetParam().value);
    const std::u16string infix = GetParam().infix ? u"Test." : u"";
    std::u16string name;
    ASSERT_TRUE(CameraObjectNames::frameMutex(4, &name));
    EXPECT_EQ(name, u"Local\\Corvane.Camera." + infix + u"v7.4.Mutex");
    ASSERT_TRUE(CameraObjectNames::frameMapping(4, &name));
    EXPECT_EQ(name, u"Local\\Corvane.Camera." + infix + u"v7.4.Frame");
    ASSERT_TRUE(CameraObjectNames::usageMapping(4, &name));
    EXPECT_EQ(name, u"Local\\Corvane.Camera." + infix + u"Usage.v3.4");
    ASSERT_TRUE(CameraObjectNames::usageMutex(4, &name));
    EXPECT_EQ(name, u"Local\\Corvane.Camera." + infix + u"Usage.v3.4.Mutex");
    ASSERT_TRUE(CameraObjectNames::frameReadyEvent(4, 4294967295u, 18446744073709551615ull, &name));
    EXPECT_EQ(name, u"Local\\Corvane.Camera." + infix + u"FrameReady.v3.4.4294967295.18446744073709551615");
}

INSTANTIATE_TEST_SUITE_P(Table, CameraTestInfix,
                         testing::Values(InfixCase{"one", "1", true}, InfixCase{"zero", "0", false},
                                         InfixCase{"other_char", "x", false}, InfixCase{"two_chars", "11", false},
                                         InfixCase{"one_then_space", "1 ", false}, InfixCase{"empty", "", false},
                                         InfixCase{"unset", std::nullopt, false}),
                         [](const testing::TestParamInfo<InfixCase>& info) { return std::string(info.param.name); });

// Indices 5 and -1 fail and leave the output string untouched, while index 0 is accepted.
TEST(CameraObjectNames, CameraIndexOutsideZeroToFourFails)
{
    std::u16string name = u"unchanged";
    EXPECT_FALSE(CameraObjectNames::frameMutex(5, &name));
    EXPECT_FALSE(CameraObjectNames::usageMapping(-1, &name));
    EXPECT_FALSE(CameraObjectNames::frameReadyEvent(5, 1, 1, &name));
    EXPECT_EQ(name, u"unchanged");
    EXPECT_TRUE(CameraObjectNames::frameMapping(0, &name));
}

struct NameCase {
    const char* name;
    std::optional<std::u16string> stored;  // nullopt: no value at all
    std::u16string expected;
};
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each test gets a machine-wide registry folder of its own: tests run in parallel.
class CameraChannelsName : public testing::TestWithParam<NameCase> {
protected:
    // folder_ is declared before env_, so it is built first and env_ can take its path. The folder
    // is named after the process id, inside the configured directory or /tmp when none is set.
    CameraChannelsName()
        : folder_(std::filesystem::path(
                      std::getenv("CORVANE_MACHINE_CONFIG_DIR") ? std::getenv("CORVANE_MACHINE_CONFIG_DIR") : "/tmp") /
                  ("names-" + std::to_string(::getpid()))),
          env_("CORVANE_MACHINE_CONFIG_DIR", folder_.string())
    {}
    // The error code keeps a missing folder from throwing, and env_ is destroyed after this body,
    // which restores the variable. The folder name depends only on the process id, so removing it
    // lets the next test in the same process start with no stored value.
    ~CameraChannelsName() override
    {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path folder_;
    ScopedEnv env_;
};

TEST_P(CameraChannelsName, UsesTheRegistryValueOnlyWhenItIsAGoodName)
{
    // With no stored value nothing is written, and Name finds the value absent.
    if (GetParam().stored) {
        ASSERT_TRUE(registry_write_string(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName",
                                          *GetParam().stored));
    }
    EXPECT_EQ(CameraChannels::Name(), GetParam().expected);
}

// Exactly 64 characters, the longest accepted name; one more character gives the default.
const std::u16string k64(64, u'n');

// A name is used only when it has 1 to 64 characters, no leading or trailing space (including the
// ideographic space), and no tab or C1 control inside. Otherwise the default comes back.
INSTANTIATE_TEST_SUITE_P(Table, CameraChannelsName,
                         testing::Values(NameCase{"missing", std::nullopt, u"Corvane Camera"},
                                         NameCase{"plain", u"Studio Cam", u"Studio Cam"},
                                         NameCase{"chinese", u"\u76f4\u64ad\u76f8\u673a", u"\u76f4\u64ad\u76f8\u673a"},
                                         NameCase{"exactly_64", k64, k64},
                                         NameCase{"65_characters", k64 + u"n", u"Corvane Camera"},
                                         NameCase{"leading_space", u" Cam", u"Corvane Camera"},
                                         NameCase{"trailing_space", u"Cam ", u"Corvane Camera"},
                                         NameCase{"trailing_ideographic_space", u"Cam\u3000", u"Corvane Camera"},
                                         NameCase{"tab_inside", u"Ca\tm", u"Corvane Camera"},
                                         NameCase{"c1_control_inside", u"Ca\u0085m", u"Corvane Camera"},
                                         NameCase{"empty", u"", u"Corvane Camera"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A DWORD value under the same name is not text and gives the default.
TEST_F(CameraChannelsName, ANumberInsteadOfTextGivesTheDefault)
{
    ASSERT_TRUE(registry_write_dword(RegistryHive::LocalMachine, u"SOFTWARE\\CorvaneLauncher", u"CameraName", 7));
    EXPECT_EQ(CameraChannels::Name(), u"Corvane Camera");
}

}  // namespace
