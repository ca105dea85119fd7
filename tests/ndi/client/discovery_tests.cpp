#include "client_fixture.h"

#include "support/child_process.h"

namespace
{
TEST(discovery, lists_a_sender_of_another_process_with_its_probed_format)
{
    const auto name = unique_name("Bass");
    background_process_t peer({QUELBAR_RUNTIME_PEER, "send", "--name", name, "--rate", "48000", "--channels", "2",
                               "--samples", "4096", "--seconds", "30"});
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    ASSERT_TRUE(client->is_initialized());

    ASSERT_TRUE(wait_until([&] { return recorder.latest("(" + name + ")").has_value(); }, std::chrono::seconds(20)))
        << peer.output();
    const auto source = *recorder.latest("(" + name + ")");
    EXPECT_EQ(source.channels, 2u);
    EXPECT_EQ(source.sample_rate, 48000u);
    EXPECT_EQ(source.buffer_size, 4096u);
    EXPECT_EQ(source.name, source.source.ndi_name);
    EXPECT_FALSE(source.source.url_address.empty());
    EXPECT_TRUE(is_listed(*client, source.name));
    {
        // A source seen for the first time is not a change of format.
        std::lock_guard lock(recorder.mutex);
        for (const auto& call : recorder.calls)
            EXPECT_EQ(call.find(name), std::string::npos) << call;
    }

    peer.kill_with(SIGKILL);
    // Probing is serial: with silent sources of other programs around, a pass can take seconds.
    EXPECT_TRUE(wait_until([&] { return !is_listed(*client, source.name); }, std::chrono::seconds(30)))
        << "a vanished sender stays listed";
}

// A runtime sender that keeps its place in the source list while the format of its
// frames changes.
class changing_sender_t
{
public:
    changing_sender_t(const std::shared_ptr<kv_ndi_client_t>& client, const std::string& name) : m_client(client)
    {
        const ndi_rt_send_create_t settings{name.c_str(), nullptr, false, true};
        m_sender = client->runtime().send_create(&settings);
        full_name = client->runtime().send_get_source_name(m_sender)->p_ndi_name;
        m_thread = std::thread([this] { run(); });
    }
    ~changing_sender_t()
    {
        m_stop = true;
        m_thread.join();
        m_client->runtime().send_destroy(m_sender);
    }
    void set_format(int channels, int rate, int samples)
    {
        m_channels = channels;
        m_rate = rate;
        m_samples = samples;
    }
    std::string full_name;

private:
    void run()
    {
        std::vector<float> silence(2 * 4096, 0.0f);
        while (!m_stop)
        {
            const ndi_rt_audio_frame_v3_t frame{m_rate.load(), m_channels.load(), m_samples.load(), NDI_RT_TIMECODE_SYNTHESIZE,
                                                NDI_RT_FOURCC_AUDIO_FLTP, reinterpret_cast<uint8_t*>(silence.data()),
                                                m_samples.load() * 4, nullptr, 0};
            m_client->runtime().send_send_audio_v3(m_sender, &frame);
        }
    }
    std::shared_ptr<kv_ndi_client_t> m_client;
    ndi_rt_send_t m_sender = nullptr;
    std::atomic<int> m_channels{2}, m_rate{48000}, m_samples{1024};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(discovery, a_later_pass_reports_a_changed_format_before_the_new_map)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    changing_sender_t sender(client, unique_name("Changing"));
    const auto& full_name = sender.full_name;
    ASSERT_TRUE(wait_until([&] { return recorder.latest(full_name).has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(recorder.latest(full_name)->channels, 2u);

    // One channel at 44100 Hz in frames of 512 now; another sender appearing makes
    // discovery look again.
    sender.set_format(1, 44100, 512);
    auto other = start_sender(client, unique_name("Other"), 2, 48000, 1024);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto entry = recorder.latest(full_name);
            return entry && entry->channels == 1;
        },
        std::chrono::seconds(30)));

    std::lock_guard lock(recorder.mutex);
    const auto& calls = recorder.calls;
    const auto channels = std::find(calls.begin(), calls.end(), "channels " + full_name + " 2->1");
    ASSERT_NE(channels, calls.end());
    ASSERT_GE(calls.end() - channels, 4);
    EXPECT_EQ(*(channels + 1), "sample_rate " + full_name + " 48000->44100");
    EXPECT_EQ(*(channels + 2), "buffer_size " + full_name + " 1024->512");
    EXPECT_EQ(*(channels + 3), "sources");
}
} // namespace
