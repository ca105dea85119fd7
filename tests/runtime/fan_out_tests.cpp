// One sender, several receivers, one of them stalled: the others get every frame,
// and the stalled connection costs a bounded queue whose overflow is dropped (oldest
// first) and counted, never a blocked sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "receiver.h"
#include "sender.h"
#include "support/runtime_support.h"
#include "wire_format.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;

// Checks fan-out by running one sender against two receivers that keep reading and one raw socket
// that never reads. Each capturing receiver drains its connection on its own thread and publishes
// a running frame count, which the test thread polls while it feeds audio. The test waits for the
// three connections before the first frame, since a late joiner would miss frames and upset the
// totals. Once the frames are in, it reads the receivers' statistics for loss and the sender's
// per-connection queue counters for the stalled peer.
class capturing_receiver_t
{
public:
    explicit capturing_receiver_t(const std::string& url)
    {
        ndi_rt_recv_create_v3_t settings{{nullptr, url.c_str()}, 100, 10, false, "fan-out receiver"};
        m_receiver = runtime().recv_create_v3(&settings);
        // Started last, once m_receiver is set, because the thread uses the handle at once.
        m_thread = std::thread([this] {
            while (!m_stop.load())
            {
                ndi_rt_audio_frame_v3_t frame{};
                // The 50 ms timeout bounds how long the loop can go without looking at m_stop, and
                // so how long the destructor waits in join.
                if (runtime().recv_capture_v3(m_receiver, nullptr, &frame, nullptr, 50) == ndi_rt_frame_type_audio)
                {
                    m_frames.fetch_add(1);
                    runtime().recv_free_audio_v3(m_receiver, &frame);
                }
            }
        });
    }
    ~capturing_receiver_t()
    {
        // The order matters: stop, join, then destroy. Destroying the handle first would pull it
        // from under a capture still running on the thread.
        m_stop.store(true);
        m_thread.join();
        runtime().recv_destroy(m_receiver);
    }
    int frames() const { return m_frames.load(); }
    ndi_rt::receiver_stats_t stats() const { return ndi_rt::receiver_from_handle(m_receiver)->stats(); }

private:
    ndi_rt_recv_t m_receiver = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_frames{0};
    std::thread m_thread;
};

TEST(fan_out, a_stalled_receiver_is_bounded_and_the_others_get_every_frame)
{
    const auto name = unique_name("fan-out");
    ndi_rt_send_create_t settings{name.c_str(), nullptr, false, false};
    ndi_rt_send_t sender = runtime().send_create(&settings);
    ASSERT_NE(sender, nullptr);
    // Refers to the object behind the handle, so it may be used only until send_destroy at the end
    // of the test.
    ndi_rt::sender_t& sender_object = *ndi_rt::sender_from_handle(sender);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(sender_object.port());

    // The stalled one: says hello, then never reads, with a tiny receive buffer.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because TCP settles its receive window scaling during the handshake and
    // a later change may not hold the window down.
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sender_object.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<uint8_t> hello;
    ndi_rt::wire::encode_hello(hello, ndi_rt::wire::peer_role_t::receiver, "stalled-probe");
    ASSERT_EQ(::send(stalled, hello.data(), hello.size(), 0), ssize_t(hello.size()));

    {
        capturing_receiver_t first(url), second(url);
        ASSERT_TRUE(wait_until([&] { return sender_object.connection_stats().size() == 3; }, 20s));

        // 200 frames of 8 channels x 4096 samples (128 KiB each, 25 MiB in all): far
        // more than the stalled connection's queue and socket buffers hold.
        constexpr int frames = 200;
        const constant_frame_t audio(8, 4096, 0.25f);
        // The 3 ms pause spreads the 200 frames over at least 600 ms, giving the two reading
        // receivers time to keep up.
        for (int k = 0; k < frames; ++k)
        {
            runtime().send_send_audio_v3(sender, &audio.frame);
            std::this_thread::sleep_for(3ms);
        }
        EXPECT_TRUE(wait_until([&] { return first.frames() == frames && second.frames() == frames; }, 10s))
            << first.frames() << " and " << second.frames() << " of " << frames;
        for (const capturing_receiver_t* r : {&first, &second})
        {
            const auto stats = r->stats();
            EXPECT_EQ(stats.sequence_gaps, 0u);
            EXPECT_EQ(stats.dropped_local, 0u);
        }

        // Without this flag the loop below would check nothing, and still pass, if the stalled
        // connection had vanished from the statistics.
        bool saw_stalled = false;
        for (const auto& connection : sender_object.connection_stats())
        {
            if (connection.peer.find("stalled-probe") == std::string::npos)
                continue;
            saw_stalled = true;
            // Dropped frames count as pushed too: the total must be 200 even though some never
            // left the queue.
            EXPECT_EQ(connection.queue.pushed, uint64_t(frames));
            EXPECT_LE(connection.queue.max_depth, ndi_rt::sender_connection_t::max_queued_frames);
            // Shows that the overflow path really ran; if the buffers had swallowed the whole
            // stream, the bound above would prove little.
            EXPECT_GT(connection.queue.dropped, 0u) << "the stalled connection never overflowed";
        }
        EXPECT_TRUE(saw_stalled);
    }
    runtime().send_destroy(sender);
    ::close(stalled);
}

} // namespace
} // namespace quelbar::test
