// Bad bytes from the network close that one connection with a clear log line; the
// sender (or receiver) keeps serving everyone else and never crashes or hangs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "receiver.h"
#include "sender.h"
#include "socket_util.h"
#include "support/runtime_support.h"
#include "wire_format.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;
namespace wire = ndi_rt::wire;

// Feeds malformed bytes over loopback to a real sender and to a real receiver, in two
// parameterised suites. In the first, a raw socket misbehaves towards a sender that is streaming
// to a good receiver, which must notice nothing. In the second, the test plays the sender behind
// its own listening socket and the receiver under test connects to it. Both expect the peer to
// close the connection and log a given phrase, and then check recovery: audio still flowing in
// one, a fresh connection in the other.
std::vector<uint8_t> receiver_hello()
{
    std::vector<uint8_t> bytes;
    wire::encode_hello(bytes, wire::peer_role_t::receiver, "raw-probe");
    return bytes;
}

// Works on its own copy, so the caller's bytes stay intact. The type of T sets how many bytes
// change: patched<uint16_t>(hello, 4, 7) rewrites bytes 4 and 5 only. There is no bounds check, so
// offset plus the size of T must fit in the vector.
template <typename T>
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// Builds 48 bytes by hand, 16 of frame header and 32 of audio header, so that it can carry values
// a real encoder has no reason to produce. No samples follow, whatever payload_length claims, so a
// peer has to refuse the frame from its header alone. Fields not written here stay zero.
std::vector<uint8_t> audio_header(int32_t channels, uint32_t payload_length)
{
    std::vector<uint8_t> bytes(16 + 32, 0);
    const uint32_t magic = wire::frame_magic;
    const uint16_t version = wire::protocol_version, kind = uint16_t(wire::frame_kind_t::audio);
    const int32_t rate = 48000, samples = 256;
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &version, 2);
    std::memcpy(bytes.data() + 6, &kind, 2);
    std::memcpy(bytes.data() + 8, &payload_length, 4);
    std::memcpy(bytes.data() + 16, &rate, 4);
    std::memcpy(bytes.data() + 20, &channels, 4);
    std::memcpy(bytes.data() + 24, &samples, 4);
    return bytes;
}

// The peer may already have closed when this writes. MSG_NOSIGNAL turns that into an error return
// instead of a SIGPIPE that would end the test process.
void send_bytes(int fd, const std::vector<uint8_t>& bytes)
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// True when the peer closes the connection within `timeout` (anything it sends
// before that is read and discarded).
bool closed_by_peer(int fd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Polls in 50 ms slices so that a silent peer cannot hold the loop much past the deadline.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close. A negative result counts too, because a peer that closes with
        // unread bytes pending usually causes a connection reset.
        if (got <= 0)
            return true;
    }
    return false;
}

// One way to misbehave on a connected socket. act may write, pause or half-close, but must leave
// fd open, since the test still reads from it and closes it. expected_log is matched as a part of
// the captured log.
struct raw_case_t
{
    const char* name;
    std::function<void(int fd)> act;
    const char* expected_log;
};

std::vector<raw_case_t> raw_cases()
{
    // The lambdas capture this by copy because they run long after the function has returned.
    const auto hello = receiver_hello();
    return {
        {"wrong_magic", [hello](int fd) { send_bytes(fd, patched<uint32_t>(hello, 0, 0xDEADBEEFu)); }, "wrong magic"},
        {"wrong_version", [hello](int fd) { send_bytes(fd, patched<uint16_t>(hello, 4, 7)); },
         "unsupported protocol version"},
        {"negative_count", [](int fd) { send_bytes(fd, audio_header(-1, 32)); }, "out of range"},
        {"oversize_count", [](int fd) { send_bytes(fd, audio_header(2, 0xFFFFFFF0u)); }, "frame length out of range"},
        {"truncated",
         [hello](int fd) {
             // Ten bytes end inside the hello. Shutting down only the writing side tells the
             // sender that no more will come, while the test can still read and see the close.
             send_bytes(fd, std::vector<uint8_t>(hello.begin(), hello.begin() + 10));
             ::shutdown(fd, SHUT_WR);
         },
         "closed before its hello"},
        {"garbage",
         [](int fd) {
             // A fixed pattern rather than random bytes, so a failure repeats. It starts 11, 48,
             // 85, 122 and wraps at 256.
             std::vector<uint8_t> noise(300);
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = uint8_t(i * 37 + 11);
             send_bytes(fd, noise);
         },
         "wrong magic"},
        {"slow_drip",
         [hello](int fd) {
             // One byte every 150 ms: the hello would take seconds; the deadline is 2 s.
             for (size_t i = 0; i < hello.size(); ++i)
             {
                 // About fourteen bytes leave before the 2 s are up. As a byte arrives every 150
                 // ms, a timeout restarted by each byte would not fire; the limit has to cover the
                 // whole hello. A failed send means the sender has closed, so the drip stops.
                 if (::send(fd, &hello[i], 1, MSG_NOSIGNAL) != 1)
                     return;
                 std::this_thread::sleep_for(150ms);
             }
         },
         "no complete hello within"},
        {"garbage_after_hello",
         [hello](int fd) {
             send_bytes(fd, hello);
             // Gives the sender time to accept the hello first, so the garbage is judged as a
             // later frame and not as part of the greeting.
             std::this_thread::sleep_for(100ms);
             send_bytes(fd, std::vector<uint8_t>(64, 0x5A));
         },
         "sent a bad frame"},
        {"audio_from_a_receiver",
         [hello](int fd) {
             send_bytes(fd, hello);
             std::vector<uint8_t> metadata;
             // The frame comes from the real encoder, so what gets it refused is that a receiver
             // sent it, not its bytes.
             wire::encode_metadata(metadata, 1, 0, "<x/>", 4);
             send_bytes(fd, metadata);
         },
         "unexpected frame"},
    };
}

class sender_malformed_input_test : public ::testing::TestWithParam<raw_case_t>
{};

TEST_P(sender_malformed_input_test, closes_that_connection_logs_it_and_keeps_serving_a_good_receiver)
{
    // Created before the sender so that it is already capturing when the sender starts to log.
    log_capture_t log;
    const auto name = unique_name("malformed");
    ndi_rt_send_create_t settings{name.c_str(), nullptr, false, false};
    ndi_rt_send_t sender = runtime().send_create(&settings);
    ASSERT_NE(sender, nullptr);
    const uint16_t port = ndi_rt::sender_from_handle(sender)->port();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);

    ndi_rt_recv_create_v3_t good_settings{{nullptr, url.c_str()}, 100, 10, false, "good receiver"};
    ndi_rt_recv_t good = runtime().recv_create_v3(&good_settings);
    ASSERT_NE(good, nullptr);
    // The good receiver must be connected before the bad peer arrives, otherwise the checks at the
    // end would say nothing about a stream that was interrupted.
    ASSERT_TRUE(wait_until([&] { return ndi_rt::receiver_from_handle(good)->stats().connected; }, 15s));

    std::atomic<bool> stop{false};
    // Keeps audio flowing while the bad connection is handled. The loop is bounded as well as
    // stoppable: 2000 rounds of 5 ms is at least 10 s.
    std::thread feeder([&] {
        const constant_frame_t audio(2, 256, 0.5f);
        for (int i = 0; i < 2000 && !stop.load(); ++i)
        {
            runtime().send_send_audio_v3(sender, &audio.frame);
            std::this_thread::sleep_for(5ms);
        }
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    GetParam().act(fd);
    EXPECT_TRUE(closed_by_peer(fd, 5s)) << "the sender kept a bad connection open";
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return log.contains(GetParam().expected_log); }, 2s)) << log.all();

    // The good receiver still gets audio, with nothing lost.
    const auto before = ndi_rt::receiver_from_handle(good)->stats().audio_frames;
    // The baseline is taken after the bad connection has gone, so these six or more new frames
    // show that streaming outlived it. At 5 ms a frame that takes roughly 30 ms.
    EXPECT_TRUE(wait_until([&] { return ndi_rt::receiver_from_handle(good)->stats().audio_frames > before + 5; }, 3s));
    EXPECT_EQ(ndi_rt::receiver_from_handle(good)->stats().sequence_gaps, 0u);
    // One connection in total means the good receiver was never cut off. A quick reconnect could
    // otherwise pass for uninterrupted service.
    EXPECT_EQ(ndi_rt::receiver_from_handle(good)->stats().connections, 1u);

    stop.store(true);
    // The feeder uses the sender handle, so it has to finish before send_destroy.
    feeder.join();
    runtime().recv_destroy(good);
    runtime().send_destroy(sender);
}

// The case name becomes the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, sender_malformed_input_test, ::testing::ValuesIn(raw_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain bytes are enough here, where raw_case_t needs a callback: the test writes them in one go
// as soon as the receiver has connected.
struct sender_side_case_t
{
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected_log;
};

class receiver_malformed_input_test : public ::testing::TestWithParam<sender_side_case_t>
{};

TEST_P(receiver_malformed_input_test, closes_the_connection_logs_it_and_reconnects)
{
    log_capture_t log;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero, so the kernel picks a free one, and getsockname then reads it back
    // into address. Listening starts before the receiver exists, so its first attempt finds an
    // open port.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    ndi_rt_recv_create_v3_t settings{{nullptr, url.c_str()}, 100, 10, false, "victim"};
    ndi_rt_recv_t receiver = runtime().recv_create_v3(&settings);
    ASSERT_NE(receiver, nullptr);

    // Polls first so that a receiver that never connects gives -1 after 5 s instead of blocking
    // the test in accept.
    const auto accept_one = [&]() -> int {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return -1;
        return ::accept(listener, nullptr, nullptr);
    };
    const int fd = accept_one();
    ASSERT_GE(fd, 0);
    send_bytes(fd, GetParam().bytes);
    EXPECT_TRUE(closed_by_peer(fd, 5s));
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return log.contains(GetParam().expected_log); }, 2s)) << log.all();
    // It comes back: the receiver retries after a short back-off.
    const int again = accept_one();
    // Not an ASSERT: a missing reconnect is recorded, and the receiver and listener are still
    // cleaned up below.
    EXPECT_GE(again, 0);
    if (again >= 0)
        ::close(again);
    ndi_rt_audio_frame_v3_t frame{};
    // None of the bad bytes may surface as audio, the hand-made audio header included.
    EXPECT_EQ(runtime().recv_capture_v3(receiver, nullptr, &frame, nullptr, 10), ndi_rt_frame_type_none);
    runtime().recv_destroy(receiver);
    ::close(listener);
}

std::vector<sender_side_case_t> sender_side_cases()
{
    std::vector<uint8_t> sender_hello;
    wire::encode_hello(sender_hello, wire::peer_role_t::sender, "fake sender");
    std::vector<uint8_t> hello_then_oversize = sender_hello;
    // The length agrees with the header: 32 + 70 * 256 * 4 = 71712 bytes for 70 channels of 256
    // samples. That leaves the channel count as the value to refuse.
    const auto oversize = audio_header(70, 32 + 70 * 256 * 4);
    hello_then_oversize.insert(hello_then_oversize.end(), oversize.begin(), oversize.end());
    // The last case is a valid hello with the wrong role, so it tests the role check rather than
    // the parsing.
    return {
        {"garbage", std::vector<uint8_t>(100, 0x42), "wrong magic"},
        {"oversize_channel_count", hello_then_oversize, "out of range"},
        {"receiver_hello_from_a_sender", receiver_hello(), "did not answer with a sender hello"},
    };
}

INSTANTIATE_TEST_SUITE_P(cases, receiver_malformed_input_test, ::testing::ValuesIn(sender_side_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quelbar::test
