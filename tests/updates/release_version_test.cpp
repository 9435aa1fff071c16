/*
 * Checks Updates::validVersion and Updates::newer against tables of version strings, each table
 * feeding a parameterized suite. The validity table accepts three dot-separated decimal parts from
 * 0 to 65535 and refuses leading zeros, signs, spaces, prefixes, a trailing newline and a
 * full-width digit. The ordering table expects the parts to be compared as numbers, and expects
 * false whenever either side has fewer than three parts.
 */
#include "updates/release_version.h"

#include <gtest/gtest.h>
#include "tests/support/case_name.h"

namespace {

// One version string, and whether validVersion must accept it.
struct VersionCase {
    const char* text;
    bool valid;
};

// Names the case in test listings.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.text;
}

class VersionText : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, FollowsTheThreePartRule)
{
    // The text is decoded as UTF-8, so the last case reaches validVersion as a full-width digit
    // character; it must be refused even though Unicode counts it as a decimal digit.
    EXPECT_EQ(Updates::validVersion(QString::fromUtf8(GetParam().text)), GetParam().valid) << GetParam().text;
}

// "65535.0.0" passing while "65536.0.0" fails bounds each part at 65535, and "1.02.3" failing
// while "0.0.0" passes allows a lone zero but no leading zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionText,
    testing::Values(VersionCase{"0.0.0", true}, VersionCase{"65535.0.0", true}, VersionCase{"0.3.5", true},
                    VersionCase{"10.20.30", true}, VersionCase{"0.65535.65535", true}, VersionCase{"65536.0.0", false},
                    VersionCase{"0.0.99999", false}, VersionCase{"1.2", false}, VersionCase{"1.02.3", false},
                    VersionCase{"01.2.3", false}, VersionCase{"1.2.3.4", false}, VersionCase{" 1.2.3", false},
                    VersionCase{"1.2.3 ", false}, VersionCase{"1.2.3\n", false}, VersionCase{"v1.2.3", false},
                    VersionCase{"1.2.-3", false}, VersionCase{"100000.0.0", false}, VersionCase{"", false},
                    VersionCase{"１.2.3", false}),
    [](const testing::TestParamInfo<VersionCase>& info) { return numberedCaseName(info.index, info.param.text); });

// A candidate version, the installed one, and whether newer must report the candidate as newer.
struct OrderCase {
    const char* candidate;
    const char* current;
    bool newer;
};

// Names the case in test listings.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.candidate;
}

class VersionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, ComparesPartsAsNumbers)
{
    EXPECT_EQ(Updates::newer(QString::fromUtf8(GetParam().candidate), QString::fromUtf8(GetParam().current)),
              GetParam().newer)
        << GetParam().candidate << " vs " << GetParam().current;
}

// "1.10.0" over "1.9.9" and "0.4.0" over "0.3.99" are newer only under numeric comparison, since
// text comparison orders them the other way; "1.0" against "0.9.0" shows that a malformed side
// never counts as newer.
INSTANTIATE_TEST_SUITE_P(Cases, VersionOrder,
                         testing::Values(OrderCase{"1.10.0", "1.9.9", true}, OrderCase{"1.0.0", "1.0.0", false},
                                         OrderCase{"1.0", "0.9.0", false}, OrderCase{"1.0.0", "0.9", false},
                                         OrderCase{"0.3.6", "0.3.5", true}, OrderCase{"0.3.5", "0.3.6", false},
                                         OrderCase{"2.0.0", "1.65535.65535", true}, OrderCase{"1.0.10", "1.0.9", true},
                                         OrderCase{"0.4.0", "0.3.99", true}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return caseName(std::string(info.param.candidate) + " over " + info.param.current);
                         });

}  // namespace
