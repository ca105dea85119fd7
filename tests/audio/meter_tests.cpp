#include "audio/meter.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using mtr::channel_info_t;
using mtr::meter_info_t;

// Being far from zero, it lets last_time == 0 stand for an entry that was not updated yet, and
// leaves room to subtract an hour without wrapping.
constexpr uint64_t k_start_us = 1'700'000'000'000'000; // a plausible real-time clock reading
constexpr uint64_t k_ms = 1000;

// Returns a copy made under the lock, so the caller can compare fields after the lock is released.
// It takes the lock itself, so a test that holds m_lock has to release it before calling. An index
// beyond the record throws from at().
channel_info_t entry(meter_info_t& info, size_t j)
{
    std::lock_guard lock(info.m_lock);
    return info.m_channels.at(j);
}

// Feeds a single channel into entry 0. The samples live only until this function returns, so the
// meter must be done with the pointer by then.
void update_with(meter_info_t& info, std::vector<float> samples, uint64_t now)
{
    const float* channels[] = {samples.data()};
    mtr::update_meters(info, channels, 1, 0, static_cast<int>(samples.size()), now);
}

// The quarter-turn phase puts a sample right on the crest: i = 0 gives +peak and i = 32 gives
// -peak, with a period of 64 samples. Without it the expected extremes would depend on where the
// samples happen to fall.
std::vector<float> sine(float peak, int samples)
{
    std::vector<float> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        out[i] = peak * static_cast<float>(std::sin(2.0 * M_PI * i / 64.0 + M_PI / 2.0));
    return out;
}

struct level_case_t
{
    const char* name;
    std::vector<float> samples;
    // Expected for the bar and both holds alike, as the first block sets all three.
    float level_db;
    float max_sample;
    // The extremes include zero: a block of nothing but 0.0001 expects a minimum of 0, not 0.0001.
    float min_sample;
};

class meter_level_test : public ::testing::TestWithParam<level_case_t>
{};

TEST_P(meter_level_test, block_peak_sets_level_and_hold)
{
    const auto& c = GetParam();
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, c.samples, k_start_us);
    const channel_info_t e = entry(info, 0);
    EXPECT_NEAR(e.level_db, c.level_db, 0.01f);
    EXPECT_NEAR(e.hold_db, c.level_db, 0.01f);
    EXPECT_NEAR(e.max_hold_db, c.level_db, 0.01f);
    // The extremes are compared exactly because they are raw samples, neither converted to dB nor
    // capped; the infinite sample stays infinite here while its level stops at 12 dB.
    EXPECT_EQ(e.max_sample, c.max_sample);
    EXPECT_EQ(e.min_sample, c.min_sample);
    EXPECT_EQ(e.last_time, k_start_us);
}

const float k_nan = std::numeric_limits<float>::quiet_NaN();
const float k_inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    cases, meter_level_test,
    ::testing::Values(level_case_t{"full_scale_sine", sine(1.0f, 512), 0.0f, 1.0f, -1.0f},
                      level_case_t{"below_the_floor", std::vector<float>(512, 0.0001f), -72.0f, 0.0001f, 0.0f},
                      level_case_t{
                          "exactly_the_floor", {0.00025118864315095795f, 0.0f}, -72.0f, 0.00025118864315095795f, 0.0f},
                      level_case_t{"above_the_ceiling", {0.0f, 4.0f, -1.0f}, 12.0f, 4.0f, -1.0f},
                      level_case_t{"negative_peak_counts", {0.1f, -0.5f}, -6.0206f, 0.1f, -0.5f},
                      level_case_t{"silence", std::vector<float>(64, 0.0f), -72.0f, 0.0f, 0.0f},
                      level_case_t{"nan_samples_are_skipped", {k_nan, 0.5f, k_nan}, -6.0206f, 0.5f, 0.0f},
                      level_case_t{"infinity_is_capped", {k_inf}, 12.0f, k_inf, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(meter, silence_after_a_full_scale_block_falls_and_the_hold_waits_0_8_s)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, sine(1.0f, 512), k_start_us);
    for (uint64_t t = 10; t <= 1000; t += 10)
    {
        // A null channel array stands for silence. The sample count is still 1, because a count of
        // 0 would make the call do nothing at all.
        mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + t * k_ms);
        const channel_info_t e = entry(info, 0);
        // The fall is 11.8 dB per second of passed time, whatever the block length: -5.9 dB at 500
        // ms.
        EXPECT_NEAR(e.level_db, -11.8 * static_cast<double>(t) / 1000.0, 0.01) << t << " ms";
        // The hold moves once more than 0.8 s has passed, so 800 ms still shows 0 dB. The 810 ms
        // update takes the bar's -9.558 dB, and that stays to the end of the loop because the wait
        // starts again.
        if (t <= 800)
            EXPECT_EQ(e.hold_db, 0.0f) << t << " ms";
        else
            EXPECT_NEAR(e.hold_db, -11.8 * 0.81, 0.01) << "took the bar's value at 810 ms; at " << t << " ms";
        EXPECT_EQ(e.max_hold_db, 0.0f) << "the long hold keeps 0 dB for 2 s; at " << t << " ms";
    }
}

TEST(meter, bar_reaches_the_floor_in_about_six_seconds_and_stays_there)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, sine(1.0f, 512), k_start_us);
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 6000 * k_ms);
    EXPECT_NEAR(entry(info, 0).level_db, -70.8, 0.01);
    // Unlimited, the bar would be at -73.16 dB here; it stops at the floor exactly, hence the
    // exact comparison.
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 6200 * k_ms);
    EXPECT_EQ(entry(info, 0).level_db, -72.0f);
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 60000 * k_ms);
    EXPECT_EQ(entry(info, 0).level_db, -72.0f);
    // The bar is at -72 dB, yet the hold is only two drops of 11.8 dB down. The update at 6.2 s
    // came just 0.2 s after the one at 6 s, too soon for another step.
    EXPECT_NEAR(entry(info, 0).hold_db, -23.6, 0.01) << "the hold steps once per update, however long the pause";
}

TEST(meter, peak_line_follows_the_falling_bar_in_0_8_s_steps)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, sine(1.0f, 512), k_start_us);
    std::vector<float> holds;
    for (uint64_t t = 100; t <= 3000; t += 100)
    {
        mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + t * k_ms);
        holds.push_back(entry(info, 0).hold_db);
    }
    // Steps at 0.9 s, 1.8 s and 2.7 s, each to the bar's level of that moment.
    for (size_t i = 0; i < holds.size(); ++i)
    {
        const uint64_t t = (i + 1) * 100;
        // With updates every 100 ms, 0.8 s is not yet more than 0.8 s, so the first step comes at
        // 0.9 s. Each wait counts from the previous step, which gives 1.8 and 2.7 s rather than
        // 1.6 and 2.4 s. The levels are -10.62, -21.24 and -31.86 dB.
        const double step_time = t < 900 ? 0.0 : t < 1800 ? 0.9 : t < 2700 ? 1.8 : 2.7;
        EXPECT_NEAR(holds[i], -11.8 * step_time, 0.01) << t << " ms";
    }
}

TEST(meter, long_hold_keeps_the_highest_hold_for_two_seconds)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, sine(1.0f, 512), k_start_us);
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 1000 * k_ms);
    EXPECT_EQ(entry(info, 0).max_hold_db, 0.0f);
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 2000 * k_ms);
    EXPECT_EQ(entry(info, 0).max_hold_db, 0.0f) << "exactly 2 s is not more than 2 s";
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us + 2100 * k_ms);
    const channel_info_t e = entry(info, 0);
    // When the long hold expires it drops to the short hold, not to the bar, which is at -24.78 dB
    // by now.
    EXPECT_EQ(e.max_hold_db, e.hold_db);
    EXPECT_LT(e.max_hold_db, -10.0f);
}

TEST(meter, a_new_entry_holds_its_first_peak_for_the_full_hold_time)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, {0.5f}, k_start_us);
    // If the hold time of a new entry counted from clock zero, it would look long expired and this
    // second update would already drop the hold. It has to count from the first peak, so 790 ms is
    // still inside it.
    update_with(info, {0.0f}, k_start_us + 10 * k_ms);
    EXPECT_NEAR(entry(info, 0).hold_db, -6.0206, 0.01);
    update_with(info, {0.0f}, k_start_us + 790 * k_ms);
    EXPECT_NEAR(entry(info, 0).hold_db, -6.0206, 0.01);
}

TEST(meter, update_touches_only_entries_inside_the_record)
{
    meter_info_t info;
    info.set_channel_count(2);
    std::vector<float> loud(16, 1.0f);
    const float* channels[] = {loud.data(), loud.data(), loud.data(), loud.data(), loud.data()};
    // Channels 0 to 3 aim at entries 1 to 4, of which only entry 1 exists; the rest must be
    // dropped without a write past the end.
    mtr::update_meters(info, channels, 4, 1, 16, k_start_us);
    EXPECT_EQ(entry(info, 0).last_time, 0u);
    EXPECT_EQ(entry(info, 0).level_db, -72.0f);
    EXPECT_EQ(entry(info, 1).level_db, 0.0f);

    mtr::update_meters(info, channels, 2, -1, 16, k_start_us + k_ms); // entries -1 and 0
    EXPECT_EQ(entry(info, 0).level_db, 0.0f);
    // Count plus offset does not fit in an int, and only five pointers are supplied, so the range
    // has to be cut to the record before any channel is read.
    mtr::update_meters(info, channels, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 16,
                       k_start_us + 2 * k_ms);
    EXPECT_EQ(entry(info, 1).last_time, k_start_us);
}

TEST(meter, null_sample_array_lets_every_entry_in_range_fall)
{
    meter_info_t info;
    info.set_channel_count(3);
    std::vector<float> loud(16, 1.0f);
    const float* channels[] = {loud.data(), loud.data(), loud.data()};
    mtr::update_meters(info, channels, 3, 0, 16, k_start_us);
    mtr::update_meters(info, nullptr, 2, 0, 1, k_start_us + 500 * k_ms);
    EXPECT_NEAR(entry(info, 0).level_db, -5.9, 0.01);
    EXPECT_NEAR(entry(info, 1).level_db, -5.9, 0.01);
    EXPECT_EQ(entry(info, 2).level_db, 0.0f);
    // The extremes describe the latest block alone, so silence resets them while the level is
    // still falling.
    EXPECT_EQ(entry(info, 0).max_sample, 0.0f);
}

TEST(meter, null_channel_pointer_counts_as_silence)
{
    meter_info_t info;
    info.set_channel_count(2);
    std::vector<float> loud(16, 1.0f);
    const float* channels[] = {loud.data(), nullptr};
    mtr::update_meters(info, channels, 2, 0, 16, k_start_us);
    EXPECT_EQ(entry(info, 0).level_db, 0.0f);
    EXPECT_EQ(entry(info, 1).level_db, -72.0f);
    // The silent channel still counts as updated, unlike an entry outside the range, whose time
    // stays put.
    EXPECT_EQ(entry(info, 1).last_time, k_start_us);
}

TEST(meter, empty_update_changes_nothing_and_does_not_take_the_lock)
{
    meter_info_t info;
    info.set_channel_count(1);
    std::vector<float> loud(16, 1.0f);
    const float* channels[] = {loud.data()};
    std::unique_lock held(info.m_lock);
    auto call = std::async(std::launch::async, [&] {
        mtr::update_meters(info, channels, 0, 0, 16);
        mtr::update_meters(info, channels, 1, 0, 0);
        mtr::update_meters(info, channels, -1, 0, 16, k_start_us);
    });
    // Would block for good if the lock were taken; released below either way.
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.unlock();
    call.wait();
    EXPECT_TRUE(returned);
    EXPECT_EQ(entry(info, 0).last_time, 0u);
    EXPECT_EQ(entry(info, 0).level_db, -72.0f);
}

TEST(meter, resizing_keeps_remaining_entries_and_starts_new_ones_empty)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, {1.0f}, k_start_us);
    info.set_channel_count(3);
    EXPECT_EQ(info.m_channel_count, 3);
    EXPECT_EQ(entry(info, 0).level_db, 0.0f);
    const channel_info_t fresh = entry(info, 2);
    EXPECT_EQ(fresh.level_db, -72.0f);
    EXPECT_EQ(fresh.hold_db, -72.0f);
    EXPECT_EQ(fresh.max_hold_db, -72.0f);
    EXPECT_EQ(fresh.last_time, 0u);
    // A negative count is treated as zero and empties the record.
    info.set_channel_count(-4);
    EXPECT_EQ(info.m_channel_count, 0);
    EXPECT_TRUE(info.m_channels.empty());
}

TEST(meter, clock_set_back_does_not_make_levels_jump)
{
    meter_info_t info;
    info.set_channel_count(1);
    update_with(info, {1.0f}, k_start_us);
    // One hour back. Unsigned subtraction of the times would wrap to a huge span and throw the bar
    // to the floor, so a backward step has to count as no time passed.
    mtr::update_meters(info, nullptr, 1, 0, 1, k_start_us - 3600 * 1000 * k_ms);
    EXPECT_EQ(entry(info, 0).level_db, 0.0f);
    EXPECT_EQ(entry(info, 0).hold_db, 0.0f);
}

TEST(meter, unusable_sample_rate_on_a_first_update_is_harmless)
{
    // The peak level does not depend on the rate, so 0.5 must read -6.02 dB even with a zero,
    // negative, NaN or enormous one.
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e300})
    {
        meter_info_t info;
        info.set_channel_count(1);
        info.set_sample_rate(rate);
        update_with(info, {0.5f}, k_start_us);
        EXPECT_NEAR(entry(info, 0).level_db, -6.0206, 0.01) << rate;
    }
}

TEST(meter, real_clock_update_stamps_the_current_time)
{
    meter_info_t info;
    info.set_channel_count(1);
    std::vector<float> loud(16, 1.0f);
    const float* channels[] = {loud.data()};
    const uint64_t before = mtr::now_us();
    mtr::update_meters(info, channels, 1, 0, 16);
    const uint64_t after = mtr::now_us();
    // Both bounds are inclusive, since the readings may fall in the same microsecond.
    EXPECT_GE(entry(info, 0).last_time, before);
    EXPECT_LE(entry(info, 0).last_time, after);
}

TEST(meter, update_allocates_nothing)
{
    meter_info_t info;
    info.set_channel_count(2);
    std::vector<float> block(512, 0.5f);
    const float* channels[] = {block.data(), block.data()};
    // Counting starts after the record and the block have been allocated, so only the updates are
    // measured.
    allocation_counter::start();
    for (uint64_t i = 0; i < 100; ++i)
        mtr::update_meters(info, channels, 2, 0, 512, k_start_us + i * 10 * k_ms);
    EXPECT_EQ(allocation_counter::stop(), 0u);
}

// The audio thread updates while the display reads and another thread resizes.
TEST(meter, concurrent_update_read_and_resize_stay_consistent)
{
    meter_info_t info;
    info.set_channel_count(2);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> block(256, 0.5f);
        const float* channels[] = {block.data(), block.data(), block.data(), block.data()};
        while (!stop)
            mtr::update_meters(info, channels, 4, 0, 256);
    });
    std::thread display([&] {
        while (!stop)
        {
            std::lock_guard lock(info.m_lock);
            for (const channel_info_t& e : info.m_channels)
                ASSERT_GE(e.hold_db, -84.0f);
        }
    });
    for (int i = 0; i < 500; ++i)
    {
        info.set_channel_count(1 + i % 4);
        info.set_sample_rate(i % 2 == 0 ? 44100.0 : 48000.0);
    }
    stop = true;
    audio.join();
    display.join();
    std::lock_guard lock(info.m_lock);
    EXPECT_EQ(info.m_channels.size(), 4u);
}
} // namespace
