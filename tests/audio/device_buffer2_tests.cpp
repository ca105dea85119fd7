#include "audio/device_buffer2.h"

#include "support/allocation_counter.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace
{
constexpr float k_garbage = 123.0f;

// Planar audio owned by a test: `channels` x `samples`.
struct block_t
{
    block_t(int channels, int samples, float value = k_garbage)
        : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples), value))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    float* const* out() { return pointers.data(); }
    const float* const* in() const { return pointers.data(); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Sample i of channel c of a ramp that starts at `first`: distinct, never zero.
float ramp_value(int c, int64_t i)
{
    return static_cast<float>(i + 1) + 0.25f * static_cast<float>(c);
}

block_t ramp_block(int channels, int samples, int64_t first)
{
    block_t block(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.data[c][i] = ramp_value(c, first + i);
    return block;
}

void push_locked(device_buffer2_t& buffer, const block_t& block, int samples)
{
    if (buffer.ready())
        buffer.push(block.in(), static_cast<int32_t>(block.data.size()), samples);
}

void configure(device_buffer2_t& buffer, int channels, int source_size, int sink_size)
{
    buffer.set_source_param(channels, source_size);
    buffer.set_sink_param(channels, sink_size);
}

struct size_case_t
{
    int source_size;
    int sink_size;
    uint32_t distance;
    uint32_t capacity;
    uint32_t start_position = 0; // where the ring's positions start: near 2^32 they wrap midway
};

class device_buffer_size_test : public ::testing::TestWithParam<size_case_t>
{};

TEST_P(device_buffer_size_test, distance_and_capacity_follow_the_larger_block)
{
    const auto& c = GetParam();
    device_buffer2_t buffer;
    buffer.m_start_position = c.start_position;
    EXPECT_EQ(buffer.set_source_param(2, c.source_size), 0u) << "no sink format yet";
    EXPECT_FALSE(buffer.ready());
    EXPECT_EQ(buffer.set_sink_param(2, c.sink_size), c.distance);
    EXPECT_TRUE(buffer.ready());
    EXPECT_EQ(buffer.distance(), c.distance);
    EXPECT_EQ(buffer.capacity(), c.capacity);
    EXPECT_EQ(buffer.buffered_samples(), static_cast<int32_t>(c.distance));
}

// The sink hears exactly `distance` samples of silence, then the source's audio unchanged.
TEST_P(device_buffer_size_test, sink_hears_the_delay_then_the_unchanged_stream)
{
    const auto& c = GetParam();
    device_buffer2_t buffer;
    buffer.m_start_position = c.start_position;
    configure(buffer, 2, c.source_size, c.sink_size);

    std::vector<std::vector<float>> heard(2);
    int64_t pushed = 0;
    const int64_t total = 8 * int64_t{c.capacity};
    while (static_cast<int64_t>(heard[0].size()) < total)
    {
        // The producer keeps ahead without ever letting the fill pass the capacity.
        while (buffer.buffered_samples() < c.sink_size)
        {
            push_locked(buffer, ramp_block(2, c.source_size, pushed), c.source_size);
            pushed += c.source_size;
        }
        block_t out(2, c.sink_size);
        buffer.pull(out.out(), c.sink_size, 2);
        for (int ch = 0; ch < 2; ++ch)
            heard[ch].insert(heard[ch].end(), out.data[ch].begin(), out.data[ch].end());
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < total; ++i)
        {
            const float expected = i < c.distance ? 0.0f : ramp_value(ch, i - c.distance);
            ASSERT_EQ(heard[ch][i], expected) << "channel " << ch << " sample " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(cases, device_buffer_size_test,
                         ::testing::Values(size_case_t{512, 256, 1024, 16384}, size_case_t{1000, 100, 2000, 16384},
                                           size_case_t{480, 512, 1024, 16384}, size_case_t{4096, 512, 8192, 16384},
                                           size_case_t{1, 1, 2, 16384}, size_case_t{441, 441, 882, 16384},
                                           size_case_t{16384, 512, 32768, 65536},
                                           // Eight capacities carried across the wrap of the positions.
                                           size_case_t{512, 256, 1024, 16384, 0u - 3 * 16384 - 5},
                                           size_case_t{441, 441, 882, 16384, 0u - 882},
                                           size_case_t{16384, 512, 32768, 65536, 0u - 4 * 65536 + 7}));

TEST(device_buffer, first_four_pulls_of_256_after_blocks_of_512_are_silent)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 512, 256);
    push_locked(buffer, ramp_block(1, 512, 0), 512);
    for (int pull = 0; pull < 5; ++pull)
    {
        block_t out(1, 256);
        buffer.pull(out.out(), 256, 1);
        if (pull < 4)
            EXPECT_EQ(out.data[0], std::vector<float>(256, 0.0f)) << "pull " << pull;
        else
            EXPECT_EQ(out.data[0][0], ramp_value(0, 0));
    }
}

TEST(device_buffer, oversized_push_logs_once_and_keeps_only_the_last_block)
{
    captured_log_t log;
    device_buffer2_t buffer;
    configure(buffer, 1, 1000, 100);
    push_locked(buffer, ramp_block(1, 3000, 0), 3000);
    // The producer may be an audio thread: it only queues the line, another thread writes it.
    EXPECT_EQ(captured_log_t::count(log.text(), "0008 err "), 0u);
    buffer.write_reports();

    block_t out(1, 3000);
    buffer.pull(out.out(), 3000, 1);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(out.data[0][i], 0.0f) << i;
    for (int i = 2000; i < 3000; ++i)
        ASSERT_EQ(out.data[0][i], ramp_value(0, i)) << "the block's last 1000 samples, in order: " << i;

    const std::string text = log.finish();
    EXPECT_EQ(captured_log_t::count(text, "0008 err "), 1u) << text;
    EXPECT_EQ(
        captured_log_t::count(
            text, "device_buffer2_t::push: to many samples received - buffer size: 1000, num received frames: 3000"),
        1u)
        << text;
}

struct invalid_case_t
{
    int source_size;
    int sink_size;
};

class device_buffer_invalid_test : public ::testing::TestWithParam<invalid_case_t>
{};

TEST_P(device_buffer_invalid_test, invalid_block_size_logs_and_leaves_the_sink_silent)
{
    const auto& c = GetParam();
    captured_log_t log;
    device_buffer2_t buffer;
    configure(buffer, 2, 512, 512);
    ASSERT_TRUE(buffer.ready());

    EXPECT_EQ(buffer.set_source_param(2, c.source_size), c.source_size == 512 ? 1024u : 0u);
    EXPECT_EQ(buffer.set_sink_param(2, c.sink_size), 0u);
    EXPECT_FALSE(buffer.ready());

    push_locked(buffer, ramp_block(2, 64, 0), 64); // skipped by the producer's ready check
    block_t out(3, 700);
    buffer.pull(out.out(), 700, 3);
    for (const auto& channel : out.data)
        EXPECT_EQ(channel, std::vector<float>(700, 0.0f));

    const std::string expected = "device_buffer2_t::update_sn, invalid buffer size: m_source_param.buffer_size: " +
                                 std::to_string(c.source_size) +
                                 ", m_sink_param.buffer_size: " + std::to_string(c.sink_size);
    const std::string text = log.finish();
    EXPECT_GE(captured_log_t::count(text, expected), 1u) << text;
    EXPECT_EQ(captured_log_t::count(text, "0008 err "), captured_log_t::count(text, "invalid buffer size")) << text;
}

INSTANTIATE_TEST_SUITE_P(cases, device_buffer_invalid_test,
                         ::testing::Values(invalid_case_t{512, 0}, invalid_case_t{0, 512}, invalid_case_t{-5, 512},
                                           invalid_case_t{512, -1},
                                           invalid_case_t{device_buffer2_t::k_max_buffer_size + 1, 512},
                                           invalid_case_t{512, 2147483647}));

TEST(device_buffer, refuses_a_channel_count_it_cannot_hold)
{
    captured_log_t log;
    device_buffer2_t buffer;
    EXPECT_EQ(buffer.set_sink_param(2, 512), 0u);
    EXPECT_EQ(buffer.set_source_param(-3, 512), 0u);
    EXPECT_FALSE(buffer.ready());
    EXPECT_EQ(buffer.set_source_param(device_buffer2_t::k_max_channels + 1, 512), 0u);
    EXPECT_FALSE(buffer.ready());
    const std::string text = log.finish();
    EXPECT_EQ(
        captured_log_t::count(text, "device_buffer2_t::update_sn, invalid channel count: m_source_param.channels: -3"),
        1u);
    EXPECT_EQ(
        captured_log_t::count(text, "device_buffer2_t::update_sn, invalid channel count: m_source_param.channels: 65"),
        1u);
}

TEST(device_buffer, mono_source_leaves_the_second_sink_channel_silent)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 64, 64);
    push_locked(buffer, ramp_block(1, 64, 0), 64);
    block_t out(2, 128 + 64);
    buffer.pull(out.out(), 192, 2);
    EXPECT_EQ(out.data[0][128], ramp_value(0, 0));
    EXPECT_EQ(out.data[1], std::vector<float>(192, 0.0f));
}

TEST(device_buffer, extra_input_channels_are_ignored_and_missing_ones_stored_as_silence)
{
    device_buffer2_t buffer;
    configure(buffer, 2, 64, 64);
    block_t delay(3, 128);
    buffer.pull(delay.out(), 128, 3);
    push_locked(buffer, ramp_block(3, 64, 0), 64);  // third channel ignored
    push_locked(buffer, ramp_block(1, 64, 64), 64); // second buffer channel gets zeros

    block_t out(3, 128);
    buffer.pull(out.out(), 128, 3);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(out.data[0][i], ramp_value(0, i));
        EXPECT_EQ(out.data[1][i], ramp_value(1, i));
        EXPECT_EQ(out.data[0][64 + i], ramp_value(0, 64 + i));
        EXPECT_EQ(out.data[1][64 + i], 0.0f);
    }
    EXPECT_EQ(out.data[2], std::vector<float>(128, 0.0f));
}

TEST(device_buffer, null_channel_pointers_are_silence_and_null_outputs_are_skipped)
{
    device_buffer2_t buffer;
    configure(buffer, 2, 64, 64);
    block_t in = ramp_block(2, 64, 0);
    in.pointers[1] = nullptr;
    block_t out(2, 256);
    out.pointers[0] = nullptr;
    buffer.pull(out.out(), 64, 2); // half the delay; channel 0 has nowhere to go
    push_locked(buffer, in, 64);
    {
        buffer.push(nullptr, 2, 64);
    }
    buffer.pull(out.out(), 64, 2);
    buffer.pull(nullptr, 128, 2);
    EXPECT_EQ(buffer.buffered_samples(), 128);
    out.pointers[0] = out.data[0].data();
    buffer.pull(out.out(), 128, 2);
    EXPECT_EQ(out.data[0][0], ramp_value(0, 0));
    EXPECT_EQ(out.data[0][64], 0.0f);
    EXPECT_EQ(out.data[1][0], 0.0f);
}

TEST(device_buffer, pull_after_underrun_waits_until_the_delay_is_rebuilt)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 128, 128); // distance 256
    const uint32_t configured = buffer.generation();
    push_locked(buffer, ramp_block(1, 128, -128), 128); // the stream has begun
    block_t out(1, 384);
    buffer.pull(out.out(), 384, 1); // the whole delay and that block
    EXPECT_EQ(buffer.buffered_samples(), 0);
    EXPECT_FALSE(buffer.rebuilding());
    EXPECT_EQ(buffer.last_dropout_ns(), 0) << "the delay's silence at the start is no dropout";
    EXPECT_EQ(out.data[0][256], ramp_value(0, -128));

    block_t late(1, 256);
    buffer.pull(late.out(), 256, 1); // the producer is late: silence, and the delay is rebuilt
    EXPECT_EQ(late.data[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(buffer.buffered_samples(), 0) << "the read position never passes the write position";
    EXPECT_TRUE(buffer.rebuilding());

    // Less than the delay buffered: still silence, nothing consumed.
    push_locked(buffer, ramp_block(1, 200, 0), 200);
    block_t waiting(1, 128);
    buffer.pull(waiting.out(), 128, 1);
    EXPECT_EQ(waiting.data[0], std::vector<float>(128, 0.0f));
    EXPECT_EQ(buffer.buffered_samples(), 200);
    EXPECT_EQ(buffer.generation(), configured);
    EXPECT_EQ(buffer.last_dropout_ns(), 0) << "not yet: the stream may have stopped";

    // The whole delay and more (a late producer catching up): the stream resumes with
    // exactly the delay buffered, its margin back and no latency added; the 44 samples
    // on top of the delay go with the gap.
    push_locked(buffer, ramp_block(1, 100, 200), 100);
    block_t resumed(1, 128);
    buffer.pull(resumed.out(), 128, 1);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(resumed.data[0][i], ramp_value(0, 300 - 256 + i)) << i;
    EXPECT_FALSE(buffer.rebuilding());
    EXPECT_EQ(buffer.generation(), configured + 1) << "a new delay begins";
    EXPECT_EQ(buffer.buffered_samples(), 256 - 128);
    // The stream went on within a second: the sink heard a dropout, which the window
    // reports.
    EXPECT_GT(buffer.last_dropout_ns(), 0);
    EXPECT_LE(buffer.last_dropout_ns(), device_buffer2_t::now_ns());
}

// A sink that plays all of the silence before the stream's first frame comes waits for
// the whole delay like after an underrun, but nothing was lost: no dropout to report.
TEST(device_buffer, waiting_for_a_stream_that_has_not_begun_is_no_dropout)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 128, 128); // distance 256
    block_t out(1, 384);
    buffer.pull(out.out(), 384, 1);
    EXPECT_TRUE(buffer.rebuilding());
    push_locked(buffer, ramp_block(1, 128, 0), 128);
    push_locked(buffer, ramp_block(1, 128, 128), 128);
    block_t first(1, 128);
    buffer.pull(first.out(), 128, 1);
    EXPECT_EQ(first.data[0][0], ramp_value(0, 0));
    EXPECT_FALSE(buffer.rebuilding());
    EXPECT_EQ(buffer.last_dropout_ns(), 0);
}

TEST(device_buffer, partial_block_at_an_underrun_is_played_then_the_delay_rebuilt)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 128, 128);
    block_t out(1, 256);
    buffer.pull(out.out(), 256, 1);
    push_locked(buffer, ramp_block(1, 100, 0), 100);
    block_t partial(1, 128);
    buffer.pull(partial.out(), 128, 1);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(partial.data[0][i], ramp_value(0, i)) << i;
    for (int i = 100; i < 128; ++i)
        EXPECT_EQ(partial.data[0][i], 0.0f) << i;
    EXPECT_TRUE(buffer.rebuilding());
}

TEST(device_buffer, a_sink_late_by_many_blocks_loses_nothing)
{
    // Small blocks leave a delay of a few milliseconds; a consumer thread that wakes
    // 20 ms late on a busy machine must find every sample still there.
    device_buffer2_t buffer;
    configure(buffer, 1, 128, 128); // distance 256
    const uint32_t configured = buffer.generation();
    block_t first(1, 128);
    buffer.pull(first.out(), 128, 1);
    for (int block = 0; block < 8; ++block)
        push_locked(buffer, ramp_block(1, 128, 128 * block), 128);
    block_t out(1, 128 + 8 * 128);
    buffer.pull(out.out(), 128 + 8 * 128, 1);
    for (int i = 0; i < 8 * 128; ++i)
        ASSERT_EQ(out.data[0][128 + i], ramp_value(0, i)) << i;
    EXPECT_EQ(buffer.generation(), configured) << "no overflow";
}

// A host that starts calling its audio callback a while after the stream was connected:
// what came meanwhile is no latency to keep. Once started, a late sink loses nothing.
TEST(device_buffer, a_sink_that_starts_late_keeps_only_the_delay_and_a_block)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 128, 128); // distance 256
    const uint32_t configured = buffer.generation();
    for (int block = 0; block < 6; ++block)
        push_locked(buffer, ramp_block(1, 128, 128 * block), 128);
    block_t out(1, 128);
    buffer.pull(out.out(), 128, 1);
    // The delay and one block: as if the producer had merely run first.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(out.data[0][i], ramp_value(0, 6 * 128 - 384 + i)) << i;
    EXPECT_EQ(buffer.buffered_samples(), 256);
    EXPECT_EQ(buffer.generation(), configured) << "the delay was never lost";
    EXPECT_EQ(buffer.last_dropout_ns(), 0);
}

TEST(device_buffer, stalled_sink_is_moved_to_the_distance_before_the_new_block)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 256, 256); // distance 512
    const auto capacity = static_cast<int64_t>(buffer.capacity());
    int64_t pushed = 0;
    // The blocks that fit behind the delay, then one that would pass the capacity.
    const int64_t fitting = (capacity - 512) / 256;
    for (int64_t block = 0; block <= fitting; ++block, pushed += 256)
        push_locked(buffer, ramp_block(1, 256, pushed), 256);

    EXPECT_EQ(buffer.buffered_samples(), 512 + 256);
    block_t out(1, 768);
    buffer.pull(out.out(), 768, 1);
    const int64_t first = pushed - 768;
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(out.data[0][i], ramp_value(0, first + i))
            << "the 512 samples before the newest block, then it: " << i;
}

TEST(device_buffer, reconfiguration_discards_the_content_and_restores_the_delay)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 64, 64);
    push_locked(buffer, ramp_block(1, 64, 0), 64);
    EXPECT_EQ(buffer.set_sink_param(1, 32), 128u);
    EXPECT_EQ(buffer.buffered_samples(), 128);
    block_t out(1, 256);
    buffer.pull(out.out(), 256, 1);
    EXPECT_EQ(out.data[0], std::vector<float>(256, 0.0f));
}

TEST(device_buffer, push_and_pull_allocate_nothing)
{
    device_buffer2_t buffer;
    configure(buffer, 2, 512, 480);
    const block_t in = ramp_block(2, 512, 0);
    block_t out(2, 480);
    allocation_counter::start();
    for (int i = 0; i < 100; ++i)
    {
        {
            buffer.push(in.in(), 2, 512);
        }
        buffer.pull(out.out(), 480, 2);
    }
    EXPECT_EQ(allocation_counter::stop(), 0u);
}

// Producer and consumer on their own threads, each under the shared lock: the consumer
// hears the producer's ramp intact after the delay.
TEST(device_buffer, two_threads_carry_the_stream_intact)
{
    device_buffer2_t buffer;
    constexpr int source_size = 480;
    constexpr int sink_size = 512;
    configure(buffer, 2, source_size, sink_size);
    const auto capacity = static_cast<int32_t>(buffer.capacity());
    const auto distance = static_cast<int64_t>(buffer.distance());
    constexpr int64_t total = 200000;

    // The sink starts first, as a host's callback does: a sink that starts after several
    // blocks came skips them.
    std::vector<float> heard[2];
    block_t out(2, sink_size);
    buffer.pull(out.out(), sink_size, 2);
    for (int ch = 0; ch < 2; ++ch)
        heard[ch].insert(heard[ch].end(), out.data[ch].begin(), out.data[ch].end());

    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int64_t pushed = 0; pushed < total + distance + sink_size; pushed += source_size)
        {
            while (buffer.buffered_samples() + source_size > capacity)
                std::this_thread::yield();
            push_locked(buffer, ramp_block(2, source_size, pushed), source_size);
        }
        done = true;
    });

    while (static_cast<int64_t>(heard[0].size()) < total + distance)
    {
        while (buffer.buffered_samples() < sink_size && !done)
            std::this_thread::yield();
        buffer.pull(out.out(), sink_size, 2);
        for (int ch = 0; ch < 2; ++ch)
            heard[ch].insert(heard[ch].end(), out.data[ch].begin(), out.data[ch].end());
    }
    producer.join();

    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < total + distance; ++i)
            ASSERT_EQ(heard[ch][i], i < distance ? 0.0f : ramp_value(ch, i - distance)) << ch << " " << i;
}

// Formats change under the exclusive lock while both sides run: each side sees one
// consistent format, and nothing crashes.
TEST(device_buffer, reconfiguration_while_both_sides_run_is_safe)
{
    device_buffer2_t buffer;
    configure(buffer, 2, 256, 256);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        // Paced like the two-thread test: a producer that laps a reading consumer
        // overwrites what it reads, which only an overflow may do.
        const block_t in = ramp_block(2, 256, 0);
        while (!stop)
        {
            if (buffer.ready() && buffer.buffered_samples() + 256 <= static_cast<int32_t>(buffer.capacity()))
                buffer.push(in.in(), 2, 256);
            else
                std::this_thread::yield();
        }
    });
    std::thread consumer([&] {
        block_t out(2, 256);
        while (!stop)
            buffer.pull(out.out(), 256, 2);
    });
    for (int i = 0; i < 200; ++i)
    {
        buffer.set_sink_param(2, i % 2 == 0 ? 128 : 512);
        buffer.set_source_param(i % 3 == 0 ? 1 : 2, 256);
    }
    stop = true;
    producer.join();
    consumer.join();
    EXPECT_TRUE(buffer.ready());
    EXPECT_EQ(buffer.distance(), 1024u);
}
} // namespace

namespace
{
// The consumer moves the delay after an accident: a drop skips unread samples within the
// same read, a pad plays silence before them, spread over reads when it is longer than
// one; and after an underrun the delay starts again at the fill the consumer asked for.
TEST(device_buffer2, recentre_drops_or_pads_within_the_next_reads)
{
    struct recentre_case_t
    {
        int32_t move;
        std::vector<float> first_read; // channel 0 of the two reads after the move
        std::vector<float> second_read;
    };
    // Pushes of 4 and pulls of 4 in turn, a delay of 8: the ramp's samples 1 to 4 have
    // been read when the move is asked for.
    const std::vector<recentre_case_t> cases{
        {0, {5, 6, 7, 8}, {9, 10, 11, 12}},
        {2, {7, 8, 9, 10}, {11, 12, 13, 14}},
        {-2, {0, 0, 5, 6}, {7, 8, 9, 10}},
        {-6, {0, 0, 0, 0}, {0, 0, 5, 6}},
    };
    for (const auto& c : cases)
    {
        device_buffer2_t buffer;
        configure(buffer, 1, 4, 4);
        block_t out(1, 4);
        int64_t pushed = 0;
        const auto step = [&] {
            push_locked(buffer, ramp_block(1, 4, pushed), 4);
            pushed += 4;
            buffer.pull(out.out(), 4, 1);
        };
        for (int i = 0; i < 3; ++i)
            step();
        ASSERT_EQ(out.data[0], (std::vector<float>{1, 2, 3, 4}));
        buffer.recentre(c.move);
        step();
        EXPECT_EQ(out.data[0], c.first_read) << "move " << c.move;
        step();
        EXPECT_EQ(out.data[0], c.second_read) << "move " << c.move;
    }
}

TEST(device_buffer2, rebuilds_to_the_fill_the_consumer_asked_for)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 4, 4);
    block_t out(1, 4);
    buffer.set_rebuild_fill(12);
    for (int i = 0; i < 3; ++i) // the delay's silence, then an underrun: the rebuild starts
        buffer.pull(out.out(), 4, 1);
    ASSERT_TRUE(buffer.rebuilding());
    for (int i = 0; i < 3; ++i)
        push_locked(buffer, ramp_block(1, 4, 4 * i), 4);
    // 12 unread: the rebuild ends at once, with the delay the consumer asked for.
    buffer.pull(out.out(), 4, 1);
    EXPECT_FALSE(buffer.rebuilding());
    EXPECT_EQ(out.data[0], (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(buffer.buffered_samples(), 8);
}
} // namespace

namespace
{
// A configuration moves both positions to where a new stream starts. A reader that
// measures the fill without the lock (the clock loop, after every block) must never
// pair a position of the old configuration with one of the new: that would be a fill
// of up to 2^31 samples, which the loop would take for a huge clock difference.
TEST(device_buffer, a_fill_read_while_the_format_changes_is_of_one_configuration)
{
    device_buffer2_t buffer;
    configure(buffer, 1, 512, 512);
    std::atomic<bool> stop{false};
    std::thread reconfigure([&] {
        for (uint32_t i = 0; !stop; ++i)
        {
            const auto lock = buffer.lock_formats();
            // Each configuration starts its stream a quarter of the positions' range away.
            buffer.m_start_position = (i % 4) << 30;
            buffer.update_sns();
        }
    });
    const auto limit = static_cast<double>(buffer.capacity());
    double worst = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int reads = 0; reads < 200000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++reads)
    {
        const double fill = buffer.interpolated_fill(device_buffer2_t::now_ns(), 48000.0, 512);
        const double buffered = buffer.buffered_samples();
        worst = std::max({worst, std::fabs(fill), std::fabs(buffered)});
    }
    stop = true;
    reconfigure.join();
    EXPECT_LE(worst, limit) << "a fill made of two configurations' positions";
}
} // namespace
