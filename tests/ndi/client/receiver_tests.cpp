#include "client_fixture.h"

#include "ndi/kv_ndi_receiver.h"
#include "ndi/ndi_metadata.h"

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
    EXPECT_GT(m_client->recorder.maps.size(), 0u);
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
