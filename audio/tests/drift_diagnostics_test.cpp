// The drift diagnostics printer's two lines and its lifetime.

#include "drift/drift_diagnostics.hpp"
#include "captured_lines.hpp"
#include "sonmerith/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

TEST(DriftDiagnostics, TheOutputLineShowsTheCallbackCountersAndTheRing) {
    DriftCounters c;
    c.output_callbacks = 9375;
    c.last_frames = 512;
    c.last_raw_fill = 4101;
    c.last_filtered_fill = 4097;
    c.last_ratio_ppm = -12;
    c.underruns = 1;
    c.prerolls = 2;
    core::DriftRing ring(4);  // 16 frames
    std::vector<float> block(20, 1.0f);
    ring.push(block, block);  // one overflow
    ring.pop(block, block);   // one underflow
    EXPECT_EQ(diag_output_line(c, ring),
              "[diag] cb=9375 frames=512 raw_fill=4101 fill_lp=4097 ratio=-12ppm underruns=1 prerolls=2 "
              "ring(over=1,under=1)");
}

TEST(DriftDiagnostics, TheInputLineShowsShareAndFrameRatio) {
    DriftCounters c;
    c.input_callbacks = 100;
    c.input_frames = 51200;
    c.nonzero_input = 12800;
    c.last_trailing_zeros = 7;
    c.interior_zeros = 33;
    c.output_callbacks = 80;
    c.last_frames = 512;
    EXPECT_EQ(diag_input_line(c),
              "[diag/in] in_cb=100 in_frames=51200 nonzero=12800 (25.0% real) last_trailing_z=7 interior_z=33  "
              "(out_cb=80 => in/out frames ratio 1.250)");

    DriftCounters empty;
    EXPECT_EQ(diag_input_line(empty),
              "[diag/in] in_cb=0 in_frames=0 nonzero=0 (0.0% real) last_trailing_z=0 interior_z=0  "
              "(out_cb=0 => in/out frames ratio 0.000)");
}

TEST(DriftDiagnostics, ThePrinterPrintsEachPeriodUntilSwitchedOff) {
    auto ring = std::make_shared<core::DriftRing>(4);
    test::CapturedLines printed;
    diag_spawn_printer(ring, printed.sink(), 1ms);
    EXPECT_TRUE(drift_diagnostics_on());
    ASSERT_TRUE(printed.await_lines(4)) << "the printer printed " << printed.lines().size() << " lines";
    diag_switch_off();
    EXPECT_FALSE(drift_diagnostics_on());
    // Switching off waited for a pass under way: lines come in whole pairs, and no more.
    const auto count = printed.lines().size();
    EXPECT_EQ(count % 2, 0u);
    // The printer holds the ring until it ends: once the test's is the last hold, it has ended.
    EXPECT_TRUE(sonmerith::testing::eventually([&] { return ring.use_count() == 1; })) << "the printer still runs";
    EXPECT_EQ(printed.lines().size(), count);
}

}  // namespace
}  // namespace sonmerith::audio::drift
