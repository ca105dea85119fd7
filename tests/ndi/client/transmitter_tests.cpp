#include "client_fixture.h"

#include <cmath>

namespace
{
// Captures what a sender object hands to the runtime, frame by frame.
class recording_sender_t : public kv_ndi_transmitter_client_t
{
public:
    using kv_ndi_transmitter_client_t::kv_ndi_transmitter_client_t;
    // Stops the sending loop while this class's members still exist. Left to the base destructor,
    // a callback could still arrive after m_mutex and the vectors are gone.
    ~recording_sender_t() override { stop(); }
    void transmit_callback(const kv_ndi_audio_frame_t& frame) override
    {
        // The base class does its work outside the lock, so a reader of the notes holds up the
        // sending thread for no longer than a vector copy.
        kv_ndi_transmitter_client_t::transmit_callback(frame);
        std::lock_guard lock(m_mutex);
        m_times.push_back(frame.time);
        m_positions.push_back(frame.position);
    }
    std::vector<uint64_t> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    std::vector<uint64_t> positions()
    {
        std::lock_guard lock(m_mutex);
        return m_positions;
    }

private:
    std::mutex m_mutex;
    std::vector<uint64_t> m_times, m_positions;
};

TEST(sender_object, frames_reach_a_receiver_with_their_size_stride_and_pace)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto name = unique_name("Paced");
    kv_ndi_audio_device_t device{name, name, 2, 48000, 4096};
    auto sender = std::make_shared<recording_sender_t>(device, client, "test");
    sender->m_device_buffer.set_source_param(2, 512);
    // The sink block equals the device's 4096-sample frame. The test pushes no samples, yet frames
    // must still be sent at their usual pace.
    sender->m_device_buffer.set_sink_param(2, 4096);
    sender->start();
    ASSERT_TRUE(sender->is_sender_created());
    EXPECT_NE(sender->m_full_name.find("(" + name + ")"), std::string::npos) << sender->m_full_name;

    ASSERT_TRUE(wait_until([&] { return is_listed(*client, sender->m_full_name); }, std::chrono::seconds(20)));
    const auto receiver = client->create_receiver_instance(sender->m_full_name);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(receiver->handle, nullptr);
    const auto& rt = client->runtime();
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each capture waits at most 500 ms and other results just go round again, so a sender that
    // sends nothing fails the count after about ten seconds instead of hanging the test.
    while (frames < 6 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        ndi_rt_audio_frame_v3_t frame{};
        if (rt.recv_capture_v3(receiver->handle, nullptr, &frame, nullptr, 500) != ndi_rt_frame_type_audio)
            continue;
        EXPECT_EQ(frame.no_samples, 4096);
        EXPECT_EQ(frame.no_channels, 2);
        EXPECT_EQ(frame.sample_rate, 48000);
        // Channels lie one after the other as 4-byte floats: 4096 samples * 4 bytes = 16384 bytes
        // from one channel to the next.
        EXPECT_EQ(frame.channel_stride_in_bytes, 16384);
        rt.recv_free_audio_v3(receiver->handle, &frame);
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    client->delete_receiver_instance(receiver);

    // Each frame is due one frame's duration after the previous one.
    const auto times = sender->times();
    // Copied after times, so a frame sent between the two calls can only make this list the longer
    // one, and positions[i] stays in range below.
    const auto positions = sender->positions();
    ASSERT_GE(times.size(), 6u);
    // 4096 / 48000 is 0.08533 s. At a frequency of 10,000,000 that would be 853,333.3 ticks, which
    // whole ticks cannot hit exactly, hence the tolerance of one tick.
    const double ticks_per_frame = 4096.0 / 48000.0 * kv_ndi_transmitter_t::tick_frequency();
    for (size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_NEAR(static_cast<double>(times[i] - times[i - 1]), ticks_per_frame, 1.0);
        EXPECT_EQ(positions[i] - positions[i - 1], 4096u);
    }
    // The runtime's clock paces the loop: it never runs ahead of real time.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double sent_duration = static_cast<double>(positions.back()) / 48000.0;
    EXPECT_LE(sent_duration, elapsed + 4096.0 / 48000.0 * 2);
}

// pushed counts samples per channel and must lie between 1 and 4096, because the checks read index
// pushed - 1.
struct fill_case_t
{
    const char* name;
    int buffer_channels;
    int frame_channels;
    int pushed;
};

TEST(sender_object, fills_frames_from_its_buffer_then_silence)
{
    const fill_case_t cases[] = {
        {"fewer samples than a frame", 2, 2, 1000},
        {"buffer wider than the stream", 16, 2, 4096},
        {"stream wider than the buffer", 2, 4, 4096},
    };
    for (const auto& c : cases)
    {
        kv_ndi_audio_device_t device{"unused", "unused", c.frame_channels, 48000, 4096};
        kv_ndi_transmitter_client_t sender(device, {}, "test"); // never started: no thread, no runtime
        // A source block as large as the sink's makes the delay exactly one frame of silence.
        sender.m_device_buffer.set_source_param(c.buffer_channels, 4096);
        sender.m_device_buffer.set_sink_param(c.buffer_channels, 4096);
        std::vector<std::vector<float>> input(static_cast<size_t>(c.buffer_channels), std::vector<float>(4096));
        std::vector<const float*> input_pointers;
        for (int ch = 0; ch < c.buffer_channels; ++ch)
        {
            std::fill(input[ch].begin(), input[ch].end(), 0.1f * static_cast<float>(ch + 1));
            input_pointers.push_back(input[ch].data());
        }
        {
            sender.m_device_buffer.push(input_pointers.data(), c.buffer_channels, c.pushed);
        }
        std::vector<std::vector<float>> output(static_cast<size_t>(c.frame_channels), std::vector<float>(4096, 9.0f));
        std::vector<float*> output_pointers;
        for (auto& channel : output)
            output_pointers.push_back(channel.data());
        kv_ndi_audio_frame_t frame{0, 0, c.frame_channels, 4096, output_pointers.data()};
        const auto distance = static_cast<int>(sender.m_device_buffer.distance());
        for (int skipped = 0; skipped < distance; skipped += 4096)
            sender.transmit_callback(frame); // the delay's silence
        sender.transmit_callback(frame);

        for (int ch = 0; ch < c.frame_channels; ++ch)
        {
            const bool carried = ch < c.buffer_channels;
            const float expected = carried ? 0.1f * static_cast<float>(ch + 1) : 0.0f;
            EXPECT_FLOAT_EQ(output[ch][0], expected) << c.name << " channel " << ch;
            EXPECT_FLOAT_EQ(output[ch][c.pushed - 1], expected) << c.name << " channel " << ch;
            if (c.pushed < 4096)
                EXPECT_FLOAT_EQ(output[ch][c.pushed], 0.0f) << c.name << " channel " << ch;
            EXPECT_FLOAT_EQ(output[ch][4095], c.pushed < 4096 ? 0.0f : expected) << c.name << " channel " << ch;
        }
    }
}

TEST(sender_object, registers_its_name_until_it_is_destroyed)
{
    const auto name = unique_name("Waiting");
    {
        kv_ndi_audio_device_t device{name, name, 2, 48000, 4096};
        kv_ndi_transmitter_client_t sender(device, {}, "7");
        const auto list = kv_ndi_transmitter_client_t::names_waiting_list();
        ASSERT_EQ(list.count(name), 1u);
        EXPECT_EQ(list.at(name), "7");
        sender.stop();
        EXPECT_FALSE(sender.is_sender_created());
        EXPECT_EQ(kv_ndi_transmitter_client_t::names_waiting_list().count(name), 1u)
            << "a stopped sender keeps its name";
    }
    EXPECT_EQ(kv_ndi_transmitter_client_t::names_waiting_list().count(name), 0u);
}
} // namespace
