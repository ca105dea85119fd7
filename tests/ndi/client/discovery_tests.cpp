#include "client_fixture.h"

#include "support/child_process.h"
#include "support/process_resources.h"

#include <algorithm>
#include <iterator>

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
    // A sender made `silent` sends nothing until start_sending().
    changing_sender_t(const std::shared_ptr<kv_ndi_client_t>& client, const std::string& name, bool silent = false)
        : m_client(client), m_sending(!silent)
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
    void start_sending() { m_sending = true; }
    std::string full_name;

private:
    void run()
    {
        std::vector<float> silence(2 * 4096, 0.0f);
        while (!m_stop)
        {
            if (!m_sending)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ndi_rt_audio_frame_v3_t frame{m_rate.load(),
                                                m_channels.load(),
                                                m_samples.load(),
                                                NDI_RT_TIMECODE_SYNTHESIZE,
                                                NDI_RT_FOURCC_AUDIO_FLTP,
                                                reinterpret_cast<uint8_t*>(silence.data()),
                                                m_samples.load() * 4,
                                                nullptr,
                                                0};
            m_client->runtime().send_send_audio_v3(m_sender, &frame);
        }
    }
    std::shared_ptr<kv_ndi_client_t> m_client;
    ndi_rt_send_t m_sender = nullptr;
    std::atomic<int> m_channels{2}, m_rate{48000}, m_samples{1024};
    std::atomic<bool> m_sending;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool same_entries(const kv_ndi_source_map_t& a, const kv_ndi_source_map_t& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.source.url_address == y.second.source.url_address &&
               x.second.channels == y.second.channels && x.second.sample_rate == y.second.sample_rate &&
               x.second.buffer_size == y.second.buffer_size;
    });
}

// The runtime's receivers run a thread each under this name.
const std::string k_receiver_thread = "qlbr-receive";

std::set<std::string> new_receiver_threads(const std::set<std::string>& before)
{
    std::set<std::string> fresh;
    const auto now = thread_ids_named(k_receiver_thread);
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(fresh, fresh.end()));
    return fresh;
}

TEST(discovery, runs_a_pass_only_when_the_runtime_reports_a_change)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    changing_sender_t sender(client, unique_name("Steady"));
    ASSERT_TRUE(wait_until([&] { return recorder.latest(sender.full_name).has_value(); }, std::chrono::seconds(20)));

    // Each pass probes every source again and reports the map it made, so a pass with
    // nothing changed shows as the same map twice in a row. The runtime is asked once a
    // second: several seconds would hold several such passes.
    const auto a_map_repeats = [&] {
        std::lock_guard lock(recorder.mutex);
        for (size_t i = 1; i < recorder.maps.size(); ++i)
            if (same_entries(recorder.maps[i - 1], recorder.maps[i]))
                return true;
        return false;
    };
    EXPECT_FALSE(wait_until(a_map_repeats, std::chrono::seconds(5))) << "a pass ran with nothing changed";
}

TEST(discovery, probes_a_silent_source_again_until_its_audio_comes)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto before = thread_ids_named(k_receiver_thread);
    changing_sender_t sender(client, unique_name("Late"), true);

    // The first try connects and waits a while for audio that does not come; the sender
    // begins only once that try has given up and its receiver is gone.
    std::set<std::string> first_try;
    ASSERT_TRUE(
        wait_until([&] { return !(first_try = new_receiver_threads(before)).empty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto now = thread_ids_named(k_receiver_thread);
            return std::none_of(first_try.begin(), first_try.end(), [&](const auto& id) { return now.count(id) != 0; });
        },
        std::chrono::seconds(20)));
    sender.start_sending();

    ASSERT_TRUE(wait_until([&] { return recorder.latest(sender.full_name).has_value(); }, std::chrono::seconds(20)));
    std::lock_guard lock(recorder.mutex);
    const auto first_listing = std::find_if(recorder.maps.begin(), recorder.maps.end(),
                                            [&](const auto& map) { return map.count(sender.full_name) != 0; });
    ASSERT_NE(first_listing, recorder.maps.end());
    const auto& entry = first_listing->at(sender.full_name);
    EXPECT_EQ(entry.channels, 2u) << "listed before a later try heard its audio";
    EXPECT_EQ(entry.sample_rate, 48000u);
    EXPECT_EQ(entry.buffer_size, 1024u);
}

TEST(discovery, a_deleted_receiver_instance_ends_its_runtime_receiver)
{
    const auto client = recording_client_t::create();
    changing_sender_t sender(client, unique_name("Held"));
    ASSERT_TRUE(
        wait_until([&] { return client->recorder.latest(sender.full_name).has_value(); }, std::chrono::seconds(20)));

    const auto before = thread_ids_named(k_receiver_thread);
    auto receiver = client->create_receiver_instance(sender.full_name);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(receiver->handle, nullptr);
    // Its thread, and perhaps one of a probe that runs meanwhile: all of them must end.
    std::set<std::string> started;
    ASSERT_TRUE(
        wait_until([&] { return !(started = new_receiver_threads(before)).empty(); }, std::chrono::seconds(10)));

    client->delete_receiver_instance(std::move(receiver));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto now = thread_ids_named(k_receiver_thread);
            return std::none_of(started.begin(), started.end(), [&](const auto& id) { return now.count(id) != 0; });
        },
        std::chrono::seconds(20)))
        << "the runtime receiver still runs";
}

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
