/*
 * Checks that AnnexBParameterSets::inspect returns a bit mask describing an Annex B buffer and
 * keeps its parameter sets. A table of cases builds byte buffers from start-coded units, picks
 * H.264 or HEVC, and compares the returned mask; 0 marks a rejected buffer. A second test calls
 * inspect several times on one object. It checks that the stored sps and pps are replaced kind by
 * kind, and that a rejected buffer leaves them unchanged.
 */
#include "video/annexb_parameter_sets.h"

#include <gtest/gtest.h>

namespace {

// Builds one unit: a four-byte start code, the given bytes, then 0x11 filler until the part after
// the start code is padTo bytes long. For example, nal({0x67}, 65536) yields 4 + 65536 bytes.
QByteArray nal(std::initializer_list<int> bytes, int padTo = 0)
{
    // The explicit length is needed because the literal starts with zero bytes, which would
    // otherwise end the string at once.
    QByteArray out("\x00\x00\x00\x01", 4);
    for (int b : bytes) out.append(static_cast<char>(b));
    while (out.size() - 4 < padTo) out.append('\x11');
    return out;
}

using AB = AnnexBParameterSets;

struct InspectCase {
    const char* name;
    QByteArray data;
    bool hevc;
    uint32_t result;
};

// Makes gtest print a failing case by its name rather than by its raw bytes.
void PrintTo(const InspectCase& c, std::ostream* os)
{
    *os << c.name;
}

class InspectTest : public ::testing::TestWithParam<InspectCase> {};

TEST_P(InspectTest, ReportsWhatTheAccessUnitHolds)
{
    AnnexBParameterSets sets;
    const InspectCase& c = GetParam();
    EXPECT_EQ(sets.inspect(reinterpret_cast<const uint8_t*>(c.data.constData()), c.data.size(), c.hevc), c.result);
}

// The generator uses each case's name as the test name suffix, so names must stay unique and valid
// identifiers. The 65536 and 65537 pair brackets the largest parameter set accepted.
INSTANTIATE_TEST_SUITE_P(
    Units, InspectTest,
    ::testing::Values(
        InspectCase{"H264Idr", nal({0x67, 0x42}) + nal({0x68, 0xCE}) + nal({0x65, 0x88}), false,
                    AB::kValid | AB::kHasSlice | AB::kHasKeyFrame | AB::kStoredParameterSet},
        InspectCase{"H264NonIdrWithThreeByteStartCode", QByteArray("\x00\x00\x01\x41\x9A", 5), false,
                    AB::kValid | AB::kHasSlice},
        InspectCase{"H264ParameterSetsOnly", nal({0x67, 0x42}) + nal({0x68, 0xCE}), false,
                    AB::kValid | AB::kStoredParameterSet},
        InspectCase{"HevcCra", nal({0x40, 0x01}) + nal({0x42, 0x01}) + nal({0x44, 0x01}) + nal({0x2A, 0x01}), true,
                    AB::kValid | AB::kHasSlice | AB::kHasKeyFrame | AB::kStoredParameterSet},
        InspectCase{"HevcTrailing", nal({0x02, 0x01, 0xAA}), true, AB::kValid | AB::kHasSlice},
        InspectCase{"HevcTemporalIdZero", nal({0x02, 0x00, 0xAA}), true, 0},
        InspectCase{"HevcOneByteUnit", nal({0x02}), true, 0}, InspectCase{"ForbiddenBit", nal({0xE5, 0x88}), false, 0},
        InspectCase{"LeadingNonZeroByte", QByteArray("\x07") + nal({0x65, 0x88}), false, 0},
        InspectCase{"LeadingZerosAllowed", QByteArray(3, '\0') + nal({0x65, 0x88}), false,
                    AB::kValid | AB::kHasSlice | AB::kHasKeyFrame},
        InspectCase{"EmptyUnitBetweenStartCodes", QByteArray("\x00\x00\x01\x00\x00\x00\x01\x65", 8), false, 0},
        InspectCase{"NoStartCode", QByteArray("\x65\x88\x84\x00", 4), false, 0},
        InspectCase{"TwoBytes", QByteArray("\x00\x01", 2), false, 0},
        InspectCase{"ParameterSetOf65536Bytes", nal({0x67}, 65536) + nal({0x65, 0x88}), false,
                    AB::kValid | AB::kHasSlice | AB::kHasKeyFrame | AB::kStoredParameterSet},
        InspectCase{"ParameterSetOf65537Bytes", nal({0x67}, 65537) + nal({0x65, 0x88}), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnnexBParameterSetsTest, KeepsTheLatestSetsAndIgnoresInvalidInput)
{
    AnnexBParameterSets sets;
    const QByteArray first = nal({0x67, 0x01}) + nal({0x68, 0x02}) + nal({0x68, 0x03});
    sets.inspect(reinterpret_cast<const uint8_t*>(first.constData()), first.size(), false);
    EXPECT_EQ(sets.sps, nal({0x67, 0x01}));
    EXPECT_EQ(sets.pps, nal({0x68, 0x02}) + nal({0x68, 0x03}));  // several of a kind kept in order
    EXPECT_TRUE(sets.complete(false));
    EXPECT_FALSE(sets.complete(true));  // HEVC also needs a VPS

    // A new SPS replaces the old one only; the PPS stays.
    const QByteArray second = nal({0x67, 0x09}) + nal({0x41, 0x9A});
    // Carries a new SPS and a non-IDR slice but no PPS, so only the SPS may change.
    sets.inspect(reinterpret_cast<const uint8_t*>(second.constData()), second.size(), false);
    EXPECT_EQ(sets.sps, nal({0x67, 0x09}));
    EXPECT_EQ(sets.pps, nal({0x68, 0x02}) + nal({0x68, 0x03}));

    // An invalid buffer that carries a parameter set changes nothing.
    const QByteArray invalid = nal({0x67, 0x55}) + nal({0xE5});
    EXPECT_EQ(sets.inspect(reinterpret_cast<const uint8_t*>(invalid.constData()), invalid.size(), false), 0u);
    EXPECT_EQ(sets.sps, nal({0x67, 0x09}));
}

}  // namespace
