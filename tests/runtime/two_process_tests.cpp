// Two processes on loopback, each loading libndi.so like a plug-in: they find each
// other by name, carry audio bit-exact with metadata in order, notice a sender that
// leaves (cleanly or killed), and a receiver re-created by name follows a restart.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/child_process.h"
#include "host_identity.h"
#include "receiver.h"
#include "support/runtime_support.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;

// `extra` is appended after the fixed options, so a test adds to them and replaces none: "--frames
// 150" ends up behind "--seconds 20".
std::vector<std::string> sender_command(const std::string& name, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> command = {peer_path(), "send", "--name", name, "--seconds", "20"};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

TEST(two_processes, discover_each_other_and_carry_audio_bit_exact_with_metadata_in_order)
{
    const auto name = unique_name("stream");
    background_process_t sender(sender_command(name, {"--metadata-every", "5", "--channels", "2", "--samples", "512"}));
    const auto source = sender.wait_for_line("SOURCE ", 15s);
    ASSERT_TRUE(source.has_value());
    const std::string full_name = ndi_rt::full_source_name(name);
    // "SOURCE " is 7 characters long, so the name starts at index 7. The comparison covers just
    // the length of the name and ignores what follows it on the line.
    EXPECT_EQ(source->substr(7, full_name.size()), full_name);

    // 150 frames of 512 samples at 48 kHz are 1.6 s of audio, which leaves most of the 15 s for
    // discovery and connecting.
    background_process_t receiver(
        {peer_path(), "receive", "--source", full_name, "--frames", "150", "--seconds", "15"});
    const auto found = receiver.wait_for_line("FOUND ", 10s);
    ASSERT_TRUE(found.has_value()) << "the receiving process never listed " << full_name;
    EXPECT_NE(found->find("tcp://127.0.0.1:"), std::string::npos) << *found;
    const auto result = receiver.wait_for_line("RESULT ", 15s);
    ASSERT_TRUE(result.has_value());
    // A receiver that has not exited within 5 s gives no value; -1 stands in for it so that a hang
    // fails like a bad exit code.
    EXPECT_EQ(receiver.wait_for_exit(5s).value_or(-1), 0) << *result;
    // The receiving process does the comparing and this one reads its verdict as text, so the
    // field names, their order and the spaces between them must match what the peer prints.
    EXPECT_NE(result->find("gaps=0 mismatches=0"), std::string::npos) << *result;
    EXPECT_NE(result->find("order_errors=0"), std::string::npos) << *result;
    EXPECT_EQ(result->find("metadata=0 "), std::string::npos) << "no metadata arrived: " << *result;
    EXPECT_NE(result->find("rate=48000 channels=2"), std::string::npos) << *result;
}

// Gives each test its own finder in this process, so the list seen here is independent of what the
// child processes have found.
class source_lifetime_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ndi_rt_find_create_t settings{true, nullptr, nullptr};
        m_finder = runtime().find_create_v2(&settings);
        ASSERT_NE(m_finder, nullptr);
    }
    void TearDown() override { runtime().find_destroy(m_finder); }

    // Waits for a name to appear (`wanted` true) or to disappear (`wanted` false), and returns as
    // soon as the list agrees.
    bool wait_listed(const std::string& full_name, bool wanted, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (is_listed(m_finder, full_name) == wanted)
                return true;
            // The wait is capped at 50 ms and its result is ignored, because the list itself is
            // read again on the next pass.
            runtime().find_wait_for_sources(m_finder, 50);
        }
        // One last look after the deadline, so a change that arrived during the final wait still
        // counts.
        return is_listed(m_finder, full_name) == wanted;
    }

    ndi_rt_find_t m_finder = nullptr;
};

TEST_F(source_lifetime_test, a_killed_sender_process_leaves_the_list_within_about_three_seconds)
{
    const auto name = unique_name("killed");
    const auto full_name = ndi_rt::full_source_name(name);
    background_process_t sender(sender_command(name));
    // The sender has to be seen first; otherwise its absence below would also be true of a sender
    // that was never discovered.
    ASSERT_TRUE(wait_listed(full_name, true, 15s));
    // SIGKILL cannot be caught, so the process has no chance to say goodbye and its entry can go
    // only by expiry.
    sender.kill_with(SIGKILL);
    // Expiry is 3 s after the last announcement; allow scheduling slack.
    EXPECT_TRUE(wait_listed(full_name, false, 4500ms));
}

TEST_F(source_lifetime_test, a_sender_that_stops_cleanly_says_goodbye_before_it_would_expire)
{
    const auto name = unique_name("clean");
    const auto full_name = ndi_rt::full_source_name(name);
    background_process_t sender(sender_command(name, {"--frames", "150"})); // ~1.6 s of audio
    // Seen while it is still sending, so that the later disappearance is a real change of the
    // list.
    ASSERT_TRUE(wait_listed(full_name, true, 15s));
    ASSERT_TRUE(sender.wait_for_line("SENT ", 10s).has_value());
    // The goodbye goes out before SENT is printed; well inside the 3 s expiry.
    EXPECT_TRUE(wait_listed(full_name, false, 1500ms));
    EXPECT_EQ(sender.wait_for_exit(5s).value_or(-1), 0);
}

TEST_F(source_lifetime_test, a_receiver_recreated_by_name_connects_to_the_restarted_sender)
{
    const auto name = unique_name("restart");
    const auto full_name = ndi_rt::full_source_name(name);
    background_process_t first(sender_command(name));
    // SOURCE shows that the process is up before the wait for its name begins, which separates a
    // failed start from failed discovery.
    const auto first_source = first.wait_for_line("SOURCE ", 15s);
    ASSERT_TRUE(first_source.has_value());
    ASSERT_TRUE(wait_listed(full_name, true, 15s));
    std::string first_url;
    for (const auto& [n, url] : listed(m_finder))
        if (n == full_name)
            first_url = url;

    // The descriptor holds raw pointers into full_name and first_url. Both strings stay alive and
    // unchanged to the end of the test because the same descriptor is used for the second receiver
    // as well.
    ndi_rt_recv_create_v3_t settings{
        {full_name.c_str(), first_url.c_str()}, 100, 10, false, "Halvorsonic NDI Receiver"};
    ndi_rt_recv_t receiver = runtime().recv_create_v3(&settings);
    ASSERT_NE(receiver, nullptr);
    // Captures until one audio frame arrives or the time is up. Each capture blocks for up to 100
    // ms, so the limit can be overrun by about that much; results other than audio just lead to
    // another try.
    const auto capture_audio = [&](ndi_rt_recv_t r, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            ndi_rt_audio_frame_v3_t frame{};
            if (runtime().recv_capture_v3(r, nullptr, &frame, nullptr, 100) == ndi_rt_frame_type_audio)
            {
                // The frame goes back to the receiver that delivered it, before that receiver can
                // be destroyed.
                runtime().recv_free_audio_v3(r, &frame);
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(capture_audio(receiver, 5s));

    // The sender's process dies and a new instance with the same name starts.
    first.kill_with(SIGKILL);
    // The old receiver is gone before the second sender starts, so the audio below can come only
    // through the newly created one.
    runtime().recv_destroy(receiver);
    background_process_t second(sender_command(name));
    ASSERT_TRUE(second.wait_for_line("SOURCE ", 5s).has_value());

    // Re-created from the old descriptor (same name, the old URL).
    receiver = runtime().recv_create_v3(&settings);
    ASSERT_NE(receiver, nullptr);
    EXPECT_TRUE(capture_audio(receiver, 8s)) << "no audio from the restarted sender";
    // Works because the runtime is linked into this process: the opaque handle can be turned back
    // into the receiver object to read its counters.
    const auto stats = ndi_rt::receiver_from_handle(receiver)->stats();
    EXPECT_GE(stats.connections, 1u);
    runtime().recv_destroy(receiver);
}

} // namespace
} // namespace quelbar::test
