// Pacing: with clock_audio a send returns when its frame is due, never earlier, and
// after a stall the stream resumes at its rate instead of bursting to catch up.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio_clock.h"
#include "sender.h"
#include "support/runtime_support.h"

namespace quelbar::ndi_rt
{
namespace
{

using namespace std::chrono_literals;

TEST(audio_clock, each_frame_is_due_one_frame_after_the_previous)
{
    audio_clock_t clock;
    const time_point_t start{};
    // 480 samples at 48 kHz = 10 ms; the caller is always on time.
    time_point_t now = start;
    for (int k = 0; k < 5; ++k)
    {
        const time_point_t due = clock.due_time(48000, 480, now);
        EXPECT_EQ(due - start, (k + 1) * 10ms);
        now = due;
    }
    EXPECT_EQ(clock.resyncs(), 0u);
}

TEST(audio_clock, a_caller_late_by_more_than_a_frame_is_not_allowed_to_burst)
{
    audio_clock_t clock;
    const time_point_t start{};
    time_point_t due = clock.due_time(48000, 480, start);
    due = clock.due_time(48000, 480, due);
    // The host stalls for 100 ms: the next frame is due one frame after it returns.
    const time_point_t late = due + 100ms;
    const time_point_t next = clock.due_time(48000, 480, late);
    EXPECT_EQ(next - late, 10ms);
    EXPECT_EQ(clock.due_time(48000, 480, next) - late, 20ms);
    EXPECT_EQ(clock.resyncs(), 1u);
}

TEST(audio_clock, a_little_jitter_is_absorbed_without_resync)
{
    audio_clock_t clock;
    const time_point_t start{};
    const time_point_t due = clock.due_time(48000, 480, start);
    // 6 ms late (less than one frame): still due on the original grid.
    EXPECT_EQ(clock.due_time(48000, 480, due + 6ms) - start, 20ms);
    EXPECT_EQ(clock.resyncs(), 0u);
}

TEST(audio_clock, a_new_rate_restarts_the_reference)
{
    audio_clock_t clock;
    const time_point_t start{};
    clock.due_time(48000, 480, start);
    EXPECT_EQ(clock.due_time(44100, 441, start + 50ms) - (start + 50ms), 10ms);
}

class paced_sender_test : public ::testing::Test
{
protected:
    void send_frames(ndi_rt_send_t sender, int count, std::vector<steady_clock_t::time_point>& returns)
    {
        std::vector<float> planes(2 * 480, 0.5f);
        ndi_rt_audio_frame_v3_t frame{};
        frame.sample_rate = 48000;
        frame.no_channels = 2;
        frame.no_samples = 480;
        frame.timecode = NDI_RT_TIMECODE_SYNTHESIZE;
        frame.FourCC = NDI_RT_FOURCC_AUDIO_FLTP;
        frame.p_data = reinterpret_cast<uint8_t*>(planes.data());
        frame.channel_stride_in_bytes = 480 * 4;
        for (int k = 0; k < count; ++k)
        {
            test::runtime().send_send_audio_v3(sender, &frame);
            returns.push_back(steady_clock_t::now());
        }
    }
};

TEST_F(paced_sender_test, sends_never_return_before_their_frame_is_due_and_do_not_burst_after_a_stall)
{
    const auto name = test::unique_name("paced");
    ndi_rt_send_create_t settings{name.c_str(), nullptr, false, true};
    ndi_rt_send_t sender = test::runtime().send_create(&settings);
    ASSERT_NE(sender, nullptr);

    std::vector<steady_clock_t::time_point> returns;
    const auto before = steady_clock_t::now();
    send_frames(sender, 5, returns);
    for (int k = 0; k < 5; ++k)
        EXPECT_GE(returns[size_t(k)] - before, (k + 1) * 10ms) << "frame " << k << " returned early";

    std::this_thread::sleep_for(100ms); // ten frames' worth of stall
    const auto after_stall = steady_clock_t::now();
    returns.clear();
    send_frames(sender, 5, returns);
    for (int j = 0; j < 5; ++j)
        EXPECT_GE(returns[size_t(j)] - after_stall, (j + 1) * 10ms) << "burst after the stall at frame " << j;
    EXPECT_GE(sender_from_handle(sender)->clock_resyncs(), 1u);
    test::runtime().send_destroy(sender);
}

TEST_F(paced_sender_test, without_clock_audio_sends_return_at_once)
{
    const auto name = test::unique_name("unpaced");
    ndi_rt_send_create_t settings{name.c_str(), nullptr, false, false};
    ndi_rt_send_t sender = test::runtime().send_create(&settings);
    ASSERT_NE(sender, nullptr);
    std::vector<steady_clock_t::time_point> returns;
    const auto before = steady_clock_t::now();
    send_frames(sender, 50, returns);
    // 50 frames are 500 ms of audio: a paced sender could not be done before that.
    EXPECT_LT(returns.back() - before, 500ms);
    test::runtime().send_destroy(sender);
}

} // namespace
} // namespace quelbar::ndi_rt
