#include "client_fixture.h"

#include "ndi/kv_ndi_receiver.h"
#include "ndi/ndi_metadata.h"

#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
// A receiving object whose stream losses are counted instead of printed.
class counting_receiver_t : public kv_ndi_receiver_client_t
{
public:
    using kv_ndi_receiver_client_t::kv_ndi_receiver_client_t;
    void stream_stopped() override { ++m_stopped; }
    std::atomic<int> m_stopped{0};
};

class receiver_test : public ::testing::Test
{
protected:
    void SetUp() override { m_client = recording_client_t::create(); }

    // Waits for the sender to be listed, then connects a receiving object to it.
    template <typename receiver_type = kv_ndi_receiver_client_t>
    std::shared_ptr<receiver_type> connect(const std::string& full_name, int channels, int block)
    {
        EXPECT_TRUE(wait_until([&] { return is_listed(*m_client, full_name); }, std::chrono::seconds(20)));
        auto receiver = std::make_shared<receiver_type>(full_name, m_client);
        receiver->m_device_buffer.set_source_param(channels, 4096);
        receiver->m_device_buffer.set_sink_param(channels, block);
        receiver->start();
        return receiver;
    }

    std::shared_ptr<recording_client_t> m_client;
};

TEST_F(receiver_test, writes_the_streams_format_into_the_map_and_reports_it)
{
    const auto sender = start_sender(m_client, unique_name("Mono"), 1, 44100, 1024);
    const auto receiver = connect(sender->m_full_name, 1, 512);
    ASSERT_TRUE(wait_until([&] { return receiver->position() >= 4096; }));
    EXPECT_EQ(receiver->channels(), 1u);
    EXPECT_EQ(receiver->sample_rate(), 44100u);
    EXPECT_EQ(receiver->frame_size(), 1024u);
    const auto entry = m_client->sources().at(sender->m_full_name);
    EXPECT_EQ(entry.channels, 1u);
    EXPECT_EQ(entry.sample_rate, 44100u);
    EXPECT_EQ(entry.buffer_size, 1024u);
    {
        // Discovery goes on adding maps.
        std::lock_guard lock(m_client->recorder.mutex);
        EXPECT_GT(m_client->recorder.maps.size(), 0u);
    }
    receiver->stop();
}

TEST_F(receiver_test, follows_a_rename_announced_by_its_sender)
{
    const auto old_name = unique_name("Before");
    const auto sender = start_sender(m_client, old_name, 2, 48000, 1024);
    const auto receiver = connect(sender->m_full_name, 2, 512);
    ASSERT_TRUE(wait_until([&] { return receiver->position() > 0; }));

    const auto new_full_name = renamed_full_name(sender->m_full_name, old_name, unique_name("After"));
    m_client->send_metadata_message(sender->sender(), make_rename_object(new_full_name, 2));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m_client->recorder.mutex);
        return !m_client->recorder.renames.empty();
    }));
    std::lock_guard lock(m_client->recorder.mutex);
    EXPECT_EQ(m_client->recorder.renames[0].first, sender->m_full_name);
    EXPECT_EQ(m_client->recorder.renames[0].second, new_full_name);
    receiver->stop();
}

TEST_F(receiver_test, reconnects_by_name_when_its_sender_returns)
{
    const auto name = unique_name("Returning");
    auto sender = start_sender(m_client, name, 2, 48000, 1024);
    const std::string full_name = sender->m_full_name;
    const auto receiver = connect<counting_receiver_t>(full_name, 2, 512);
    ASSERT_TRUE(wait_until([&] { return receiver->position() > 0; }));

    sender.reset(); // the stream stops
    ASSERT_TRUE(wait_until([&] { return receiver->m_stopped.load() > 0; }, std::chrono::seconds(5)));
    const uint64_t before = receiver->position();
    sender = start_sender(m_client, name, 2, 48000, 1024);
    EXPECT_TRUE(wait_until([&] { return receiver->position() > before + 4096; }, std::chrono::seconds(20)))
        << "no audio after the sender came back";
    receiver->stop();
}

// A sender of the runtime's own that sends audio until told to stop, and then only
// metadata, as often as a chatty sender might.
class audio_then_metadata_sender_t
{
public:
    audio_then_metadata_sender_t(const ndi_rt_table_t& runtime, const std::string& name) : m_runtime(runtime)
    {
        const ndi_rt_send_create_t settings{name.c_str(), nullptr, false, true};
        m_sender = m_runtime.send_create(&settings);
        m_thread = std::thread([this] { run(); });
    }
    ~audio_then_metadata_sender_t()
    {
        m_stop = true;
        m_thread.join();
        if (m_sender != nullptr)
            m_runtime.send_destroy(m_sender);
    }
    void only_metadata_from_now_on() { m_only_metadata = true; }
    bool created() const { return m_sender != nullptr; }

private:
    void run()
    {
        std::vector<float> silence(2 * 1024, 0.0f);
        std::string text = "<status busy=\"true\"/>";
        while (!m_stop && m_sender != nullptr)
        {
            if (!m_only_metadata)
            {
                // The sender paces these at the frame's duration.
                ndi_rt_audio_frame_v3_t frame{48000,
                                              2,
                                              1024,
                                              NDI_RT_TIMECODE_SYNTHESIZE,
                                              NDI_RT_FOURCC_AUDIO_FLTP,
                                              reinterpret_cast<uint8_t*>(silence.data()),
                                              1024 * sizeof(float),
                                              nullptr,
                                              0};
                m_runtime.send_send_audio_v3(m_sender, &frame);
                continue;
            }
            ndi_rt_metadata_frame_t metadata{static_cast<int>(text.size()), NDI_RT_TIMECODE_SYNTHESIZE, text.data()};
            m_runtime.send_send_metadata(m_sender, &metadata);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    const ndi_rt_table_t& m_runtime;
    ndi_rt_send_t m_sender = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_only_metadata{false};
    std::thread m_thread;
};

TEST_F(receiver_test, a_sender_that_only_sends_metadata_is_reconnected_as_a_silent_one)
{
    const auto name = unique_name("Chatty");
    audio_then_metadata_sender_t sender(m_client->runtime(), name);
    ASSERT_TRUE(sender.created());
    std::string full_name;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& listed : m_client->get_active_transmitters_list())
                if (listed.find(name) != std::string::npos)
                    full_name = listed;
            return !full_name.empty();
        },
        std::chrono::seconds(20)));
    const auto receiver = connect<counting_receiver_t>(full_name, 2, 512);
    ASSERT_TRUE(wait_until([&] { return receiver->position() > 0; }));
    EXPECT_EQ(receiver->m_stopped.load(), 0);

    // Metadata every 200 ms, no audio: ten idle captures in a row must still be counted.
    sender.only_metadata_from_now_on();
    EXPECT_TRUE(wait_until([&] { return receiver->m_stopped.load() > 0; }, std::chrono::seconds(20)))
        << "the receiving object never gave up on a stream without audio";
    receiver->stop();
}

// Run in a child process that may start no further thread, as one that has run out of
// them: exits 0 when the receiving object says so rather than throwing.
[[noreturn]] void start_without_threads()
{
    // The limit binds only a user without the right to exceed it.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        std::_Exit(3);
    const rlimit none{1, 1};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        std::_Exit(4);
    const auto receiver =
        std::make_shared<kv_ndi_receiver_client_t>("STUDIO (Nowhere)", std::weak_ptr<kv_ndi_client_t>());
    std::_Exit(receiver->start() ? 1 : 0);
}

// The caller of start() is often discovery's own thread: an exception there would end
// the host.
TEST(receiver_start_test, no_thread_to_start_is_reported_to_the_caller_not_thrown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_threads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(receiver_test, stream_loss_is_printed_for_the_user)
{
    kv_ndi_receiver_client_t receiver("STUDIO (Gone)", m_client);
    testing::internal::CaptureStdout();
    receiver.stream_stopped();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NDI source 'STUDIO (Gone)' disappeared\n");
}

TEST_F(receiver_test, can_be_stopped_from_its_own_thread)
{
    const auto sender = start_sender(m_client, unique_name("Replaced"), 2, 48000, 1024);
    std::mutex receiver_mutex;
    std::shared_ptr<kv_ndi_receiver_client_t> receiver;
    std::atomic<bool> stopped_from_its_thread{false};
    // A format change reaches the map report on the receiving thread; stopping the
    // object there, as the processor does when it replaces it, must not wait on itself.
    std::unique_lock hook_lock(m_client->recorder.mutex);
    m_client->recorder.on_sources = [&](const kv_ndi_source_map_t&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "ndi_receiver_lo")
            return;
        std::lock_guard lock(receiver_mutex);
        if (receiver != nullptr && !stopped_from_its_thread.exchange(true))
            receiver->stop();
    };
    hook_lock.unlock();
    {
        auto connected = connect(sender->m_full_name, 2, 512);
        std::lock_guard lock(receiver_mutex);
        receiver = connected;
    }
    ASSERT_TRUE(wait_until([&] { return stopped_from_its_thread.load(); }));
    const uint64_t position = receiver->position();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(receiver->position(), position + 1024) << "the stopped object kept receiving";
}
} // namespace
