/*
 * Checks how a channel map is set on an output unit, against a simulated device. The fixture
 * creates a unit and binds it to the speakers before a test runs. The tests then cover an accepted
 * map, an empty one, and a refusal at the write or at the read back that follows it.
 */
#include "measurement/channel_map_check.hpp"
#include "measure_rig.hpp"
#include "sonmerith/hal/sim/fault.hpp"

#include <gtest/gtest.h>

namespace sonmerith::audio {
namespace {

using hal::sim::Call;
using hal::sim::Fault;

class ChannelMapCheck : public test::MeasureRig {
protected:
    void SetUp() override {
        ASSERT_EQ(hal::unit_create(hal::UnitKind::device_output, unit), hal::status::ok);
        ASSERT_EQ(hal::unit_write_property(unit, {hal::unit_property::current_device}, sizeof speakers_, &speakers_),
                  hal::status::ok);
    }
    void TearDown() override { hal::unit_dispose(unit); }

    hal::UnitId unit = hal::no_unit;
};

TEST_F(ChannelMapCheck, AMapTheDriverAppliesIsAccepted) {
    // Reverses 1 and 0 and puts -1 at both ends, so negative entries must survive the read back
    // too.
    const std::int32_t map[] = {-1, 1, 0, -1};
    EXPECT_TRUE(set_channel_map(unit, hal::output_element, map));
}

TEST_F(ChannelMapCheck, RefusesAnEmptyMapAndEveryPlatformRefusal) {
    const std::int32_t one[] = {0};
    EXPECT_EQ(set_channel_map(unit, hal::output_element, {}).error(), core::AudioError::device("empty channel map"));

    system->inject(Fault::fail_nth(Call::unit_write_property, 1, -50).on(hal::unit_property::channel_map));
    EXPECT_EQ(set_channel_map(unit, hal::output_element, one).error(),
              core::AudioError::device("set channel map (1 channels): OSStatus -50"));

    // The earlier fault was spent on one write, so this call gets as far as reading the map back.
    system->inject(Fault::fail_nth(Call::unit_read_property, 1, -50).on(hal::unit_property::channel_map));
    EXPECT_EQ(set_channel_map(unit, hal::output_element, one).error(),
              core::AudioError::device("read back channel map: OSStatus -50"));
}

}  // namespace
}  // namespace sonmerith::audio
