#pragma once
// Names the cases of a parameterized suite by what they check, so that a failure names
// its case and `ctest -R` can select it. Without a name, GoogleTest numbers the cases
// and the test listing shows the row's raw bytes, which change from build to build.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Letters and digits are kept; every other run of characters becomes one '_', and
// the name never starts or ends with one. A name left empty becomes "empty".
inline std::string caseName(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (char c : text) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        gap = false;
        name += c;
    }
    return name.empty() ? std::string("empty") : name;
}

// For rows that carry their own name, a `label` or else a `name` text (a row with both
// keeps its data in `name`); other rows are
// named by what their PrintTo prints, and a text parameter by itself.
struct CaseName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        if constexpr (requires { std::string_view(info.param.label); })
            return caseName(info.param.label);
        else if constexpr (requires { std::string_view(info.param.name); })
            return caseName(info.param.name);
        else if constexpr (requires { std::string_view(info.param); })
            return caseName(info.param);
        else
            return caseName(testing::PrintToString(info.param));
    }
};

// For tables whose rows differ only in punctuation or spacing: the row's number first.
inline std::string numberedCaseName(size_t index, std::string_view text)
{
    return "row" + std::to_string(index) + "_" + caseName(text);
}
