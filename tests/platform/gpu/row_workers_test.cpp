#include "platform/gpu/row_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Draws of alternating sizes, back to back: a worker that is still leaving the previous
// draw must not take a range of the next one (it would run a row twice, or leave the
// draw to finish while that row is still being written).
TEST(RowWorkers, BackToBackDrawsOfChangingSizeRunEveryRowExactlyOnce)
{
    platform::gpu::RowWorkers workers;
    for (int draw = 0; draw < 4000; ++draw) {
        const int32_t rows = draw % 2 ? 3 + draw % 5 : 97 + draw % 13;
        auto counts = std::make_unique<std::atomic<int>[]>(size_t(rows));
        for (int32_t i = 0; i < rows; ++i) counts[i] = 0;
        workers.run(10, 10 + rows, [&](int32_t first, int32_t last) {
            for (int32_t row = first; row < last; ++row) counts[row - 10].fetch_add(1);
        });
        for (int32_t i = 0; i < rows; ++i) ASSERT_EQ(counts[i].load(), 1) << "draw " << draw << " row " << i;
    }
}

TEST(RowWorkers, AnEmptyRangeCallsNothing)
{
    platform::gpu::RowWorkers workers;
    bool called = false;
    workers.run(5, 5, [&](int32_t, int32_t) { called = true; });
    workers.run(5, 2, [&](int32_t, int32_t) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
