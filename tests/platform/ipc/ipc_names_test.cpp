/*
 * Checks that ipc_posix_name turns a UTF-16 object name into a POSIX name made of
 * "/corvane.<uid>.", a tag for the kind, and the escaped name. A backslash becomes '+'; '/',
 * space, '%', '+' and non-ASCII units become '%' plus four hex digits. The result is one path
 * component, and distinct inputs stay distinct. Empty or overlong input gives "".
 * CORVANE_IPC_NAMESPACE adds its own segment after the uid.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

#include "platform/ipc/ipc_names.h"

namespace {

struct NameCase {
    const char* name;
    IpcObjectKind kind;
    std::u16string input;
    std::string expectedTail;  // after "/corvane.<uid>."
};
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class IpcPosixName : public testing::TestWithParam<NameCase> {
protected:
    // Cleared so that the expected names carry no namespace segment.
    void SetUp() override { ::unsetenv("CORVANE_IPC_NAMESPACE"); }
};

TEST_P(IpcPosixName, IsOneComponentAndOneToOne)
{
    const std::string prefix = "/corvane." + std::to_string(::getuid()) + ".";
    EXPECT_EQ(ipc_posix_name(GetParam().kind, GetParam().input), prefix + GetParam().expectedTail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IpcPosixName,
    testing::Values(NameCase{"frame_mapping", IpcObjectKind::Mapping, u"Local\\Corvane.Camera.Test.v7.4.Frame",
                             "map.Local+Corvane.Camera.Test.v7.4.Frame"},
                    NameCase{"mutex_kind", IpcObjectKind::Mutex, u"Local\\A", "mutex.Local+A"},
                    NameCase{"event_kind", IpcObjectKind::Event, u"Local\\A", "event.Local+A"},
                    NameCase{"slash_and_space", IpcObjectKind::Mapping, u"a/b c", "map.a%002fb%0020c"},
                    NameCase{"percent_and_plus", IpcObjectKind::Mapping, u"%+", "map.%0025%002b"},
                    NameCase{"non_ascii", IpcObjectKind::Mapping, u"\u76f8", "map.%76f8"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(IpcPosixNameLimits, EmptyAndOverlongNamesCannotBeMapped)
{
    // 300 ASCII units, or 60 CJK units of five escaped characters each (300 in all), are past the
    // limit.
    EXPECT_EQ(ipc_posix_name(IpcObjectKind::Mapping, u""), "");
    EXPECT_EQ(ipc_posix_name(IpcObjectKind::Mapping, std::u16string(300, u'a')), "");
    EXPECT_EQ(ipc_posix_name(IpcObjectKind::Mapping, std::u16string(60, u'\u4e00')), "");
}

TEST(IpcPosixNameLimits, ANamespaceKeepsTestsApart)
{
    ::setenv("CORVANE_IPC_NAMESPACE", "t1", 1);
    const std::string inT1 = ipc_posix_name(IpcObjectKind::Mutex, u"Local\\A");
    ::setenv("CORVANE_IPC_NAMESPACE", "t2", 1);
    const std::string inT2 = ipc_posix_name(IpcObjectKind::Mutex, u"Local\\A");
    ::unsetenv("CORVANE_IPC_NAMESPACE");
    EXPECT_NE(inT1, inT2);
    EXPECT_NE(inT1, ipc_posix_name(IpcObjectKind::Mutex, u"Local\\A"));
    // The namespace goes between the uid and the kind tag.
    EXPECT_EQ(inT1, "/corvane." + std::to_string(::getuid()) + ".t1.mutex.Local+A");
}

}  // namespace
