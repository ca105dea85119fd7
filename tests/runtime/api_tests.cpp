// The function table as the plug-ins see it: identification, finder semantics,
// creation that never waits for the network, and every call safe from the threads
// a plug-in uses.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_identity.h"
#include "support/runtime_support.h"

namespace quelbar::test
{
namespace
{

using namespace std::chrono_literals;

TEST(runtime_table, the_built_library_exports_a_table_we_recognise)
{
    // RTLD_NOW resolves function symbols here, so an undefined one fails this call and not a later
    // one; RTLD_LOCAL keeps the library's symbols from serving other libraries.
    void* library = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto load = reinterpret_cast<ndi_rt_load_fn>(dlsym(library, NDI_RT_ENTRY_POINT_NAME));
    ASSERT_NE(load, nullptr);
    const ndi_rt_table_t* table = load();
    EXPECT_TRUE(ndi_rt_table_is_ours(table));
    EXPECT_TRUE(table->is_supported_CPU());
    EXPECT_TRUE(table->initialize());
    EXPECT_TRUE(table->initialize());
    table->destroy();
    table->destroy();
    // Nothing else leaks out of the library.
    EXPECT_EQ(dlsym(library, "_ZN7quelbar6ndi_rt13runtime_tableEv"), nullptr);
    dlclose(library);

    ndi_rt_table_t wrong = *table;
    // One flipped bit of the magic is enough for rejection.
    wrong.magic ^= 1;
    EXPECT_FALSE(ndi_rt_table_is_ours(&wrong));
    wrong = *table;
    // This copy differs in its size alone. A table 8 bytes short, one pointer on a 64-bit
    // platform, must not pass, or a call could go through an entry that is not there.
    wrong.table_size -= 8;
    EXPECT_FALSE(ndi_rt_table_is_ours(&wrong));
    EXPECT_FALSE(ndi_rt_table_is_ours(nullptr));
}

TEST(runtime_table, initialize_and_destroy_are_counted)
{
    // The test compares with the count at its start, not with zero, so initialisations made
    // elsewhere in the process do not disturb it.
    const int before = ndi_rt::initialize_count();
    EXPECT_TRUE(runtime().initialize());
    EXPECT_TRUE(runtime().initialize());
    EXPECT_EQ(ndi_rt::initialize_count(), before + 2);
    runtime().destroy();
    runtime().destroy();
    EXPECT_EQ(ndi_rt::initialize_count(), before);
}

TEST(finder, reports_changes_once_and_lists_machine_and_sender_names_with_urls)
{
    // A group of our own keeps sources of tests running in parallel out of view.
    const auto group = unique_name("group");
    const auto name = unique_name("listed");
    ndi_rt_find_create_t find_settings{true, group.c_str(), nullptr};
    // The finder exists before the sender, so both the sender's arrival and its removal are
    // changes to it.
    ndi_rt_find_t finder = runtime().find_create_v2(&find_settings);
    ASSERT_NE(finder, nullptr);
    EXPECT_FALSE(runtime().find_wait_for_sources(finder, 100)); // nothing in our group yet

    ndi_rt_send_create_t send_settings{name.c_str(), group.c_str(), false, false};
    ndi_rt_send_t sender = runtime().send_create(&send_settings);
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(runtime().find_wait_for_sources(finder, 3000));
    const auto list = listed(finder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, ndi_rt::machine_name() + " (" + name + ")");
    // Receivers can be created by name, so the listed name must match what the sender reports of
    // itself.
    EXPECT_EQ(list[0].first, runtime().send_get_source_name(sender)->p_ndi_name);
    EXPECT_EQ(list[0].second.rfind("tcp://127.0.0.1:", 0), 0u) << list[0].second;
    // The earlier wait used up the change, so this one must run out its 300 ms and return false.
    EXPECT_FALSE(runtime().find_wait_for_sources(finder, 300)) << "no change, yet reported";

    runtime().send_destroy(sender);
    EXPECT_TRUE(runtime().find_wait_for_sources(finder, 3000));
    EXPECT_TRUE(listed(finder).empty());
    runtime().find_destroy(finder);
}

TEST(finder, a_second_finder_sees_known_sources_at_its_first_call)
{
    const auto group = unique_name("group");
    const auto name = unique_name("known");
    ndi_rt_send_create_t send_settings{name.c_str(), group.c_str(), false, false};
    ndi_rt_send_t sender = runtime().send_create(&send_settings);
    ndi_rt_find_create_t find_settings{true, group.c_str(), nullptr};
    ndi_rt_find_t finder = runtime().find_create_v2(&find_settings);
    // The sender came first here, yet it is new to this finder, so the first wait must return
    // true.
    EXPECT_TRUE(runtime().find_wait_for_sources(finder, 2000));
    EXPECT_EQ(listed(finder).size(), 1u);
    runtime().find_destroy(finder);
    runtime().send_destroy(sender);
}

TEST(receiver, creation_does_not_wait_for_the_network_and_capture_times_out_with_none)
{
    // Nothing listens on this port: creation still returns a receiver at once.
    ndi_rt_recv_create_v3_t settings{{nullptr, "tcp://127.0.0.1:9"}, 100, 10, false, "Halvorsonic NDI Receiver"};
    const auto before = std::chrono::steady_clock::now();
    ndi_rt_recv_t receiver = runtime().recv_create_v3(&settings);
    ASSERT_NE(receiver, nullptr);
    ndi_rt_audio_frame_v3_t audio{};
    ndi_rt_metadata_frame_t metadata{};
    EXPECT_EQ(runtime().recv_capture_v3(receiver, nullptr, &audio, &metadata, 100), ndi_rt_frame_type_none);
    runtime().recv_destroy(receiver);
    // The two seconds cover creation, the 100 ms capture and destruction, so recv_destroy() may
    // not hang on a connection that never came about either.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // With neither name nor URL there is nothing to connect to, and creation returns null.
    ndi_rt_recv_create_v3_t nowhere{{nullptr, nullptr}, 100, 10, false, nullptr};
    EXPECT_EQ(runtime().recv_create_v3(&nowhere), nullptr);
}

TEST(metadata, a_sender_cannot_speak_for_the_runtime_about_the_link)
{
    // The link's state reaches a receiver only from its own runtime: a sender's frame with
    // that text is dropped, its other metadata passes.
    const auto name = unique_name("forged link state");
    ndi_rt_send_create_t send_settings{name.c_str(), nullptr, false, true};
    ndi_rt_send_t sender = runtime().send_create(&send_settings);
    ASSERT_NE(sender, nullptr);
    const std::string full_name = runtime().send_get_source_name(sender)->p_ndi_name;
    ndi_rt_recv_create_v3_t settings{{full_name.c_str(), nullptr}, 100, 10, false, "forged"};
    ndi_rt_recv_t receiver = runtime().recv_create_v3(&settings);
    ASSERT_NE(receiver, nullptr);

    std::string forged = NDI_RT_METADATA_LINK_TOO_SLOW, marker = "<after/>";
    ndi_rt_metadata_frame_t forged_frame{int(forged.size()), 0, forged.data()};
    ndi_rt_metadata_frame_t marker_frame{int(marker.size()), 0, marker.data()};
    std::vector<std::string> heard;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::find(heard.begin(), heard.end(), marker) == heard.end() && std::chrono::steady_clock::now() < deadline)
    {
        runtime().send_send_metadata(sender, &forged_frame);
        runtime().send_send_metadata(sender, &marker_frame);
        ndi_rt_audio_frame_v3_t audio{};
        ndi_rt_metadata_frame_t metadata{};
        for (auto type = runtime().recv_capture_v3(receiver, nullptr, &audio, &metadata, 50);
             type != ndi_rt_frame_type_none; type = runtime().recv_capture_v3(receiver, nullptr, &audio, &metadata, 0))
        {
            if (type == ndi_rt_frame_type_metadata)
            {
                heard.emplace_back(metadata.p_data, static_cast<size_t>(metadata.length));
                runtime().recv_free_metadata(receiver, &metadata);
            }
            else if (type == ndi_rt_frame_type_audio)
                runtime().recv_free_audio_v3(receiver, &audio);
        }
    }
    runtime().recv_destroy(receiver);
    runtime().send_destroy(sender);
    EXPECT_NE(std::find(heard.begin(), heard.end(), marker), heard.end()) << "the sender's metadata never arrived";
    EXPECT_EQ(std::find(heard.begin(), heard.end(), forged), heard.end());
}

// One sender, three probing threads and one destroying thread use the table at once. Receivers
// pass from the probers to the destroyer through the doomed queue, guarded by the mutex.
TEST(threads, probing_receiving_sending_and_destroying_on_different_threads)
{
    const auto name = unique_name("threads");
    ndi_rt_send_create_t send_settings{name.c_str(), nullptr, false, true};
    ndi_rt_send_t sender = runtime().send_create(&send_settings);
    ASSERT_NE(sender, nullptr);
    const std::string full_name = runtime().send_get_source_name(sender)->p_ndi_name;
    std::atomic<bool> stop{false};

    std::thread sending([&] {
        const constant_frame_t audio(2, 256, 0.1f);
        std::string text = "<tick/>";
        ndi_rt_metadata_frame_t metadata{int(text.size()), 0, text.data()};
        for (int i = 0; i < 1000 && !stop.load(); ++i)
        {
            runtime().send_send_audio_v3(sender, &audio.frame);
            // Metadata goes out with frames 0, 8, 16 and so on, so receivers can meet both frame
            // types.
            if (i % 8 == 0)
                runtime().send_send_metadata(sender, &metadata);
        }
    });

    // Receivers created on probing threads are destroyed on another thread.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ndi_rt_recv_t> doomed;
    std::atomic<int> probes_done{0};
    std::atomic<int> frames{0};
    std::thread destroying([&] {
        while (true)
        {
            std::unique_lock lock(mutex);
            // The timeout is needed: a prober that finishes raises probes_done without a notify,
            // and only a fresh look finds it.
            ready.wait_for(lock, 50ms, [&] { return !doomed.empty(); });
            if (doomed.empty())
            {
                // Each prober pushes its receivers under the mutex before it raises the count.
                // With the mutex held, an empty queue and a count of 3 therefore mean that no
                // receiver is still to come. The 3 must match the number of probing threads.
                if (probes_done.load() == 3)
                    return;
                continue;
            }
            ndi_rt_recv_t r = doomed.front();
            doomed.pop_front();
            // Destroying a receiver can take time, so the lock is dropped first and the probers
            // can go on queueing.
            lock.unlock();
            runtime().recv_destroy(r);
        }
    });
    std::vector<std::thread> probing;
    for (int t = 0; t < 3; ++t)
    {
        probing.emplace_back([&] {
            ndi_rt_find_create_t find_settings{true, nullptr, nullptr};
            ndi_rt_find_t finder = runtime().find_create_v2(&find_settings);
            for (int i = 0; i < 8; ++i)
            {
                runtime().find_wait_for_sources(finder, 20);
                uint32_t count = 0;
                runtime().find_get_current_sources(finder, &count);
                ndi_rt_recv_create_v3_t settings{{full_name.c_str(), nullptr}, 100, 10, false, "probe"};
                ndi_rt_recv_t r = runtime().recv_create_v3(&settings);
                // Ten captures of up to 20 ms keep a receiver in use for roughly 200 ms at most;
                // three threads with eight rounds make 24 receivers.
                for (int k = 0; k < 10; ++k)
                {
                    ndi_rt_audio_frame_v3_t audio{};
                    ndi_rt_metadata_frame_t metadata{};
                    const auto type = runtime().recv_capture_v3(r, nullptr, &audio, &metadata, 20);
                    if (type == ndi_rt_frame_type_audio)
                    {
                        frames.fetch_add(1);
                        // A captured frame goes back to the receiver it came from before that
                        // receiver is queued for destruction.
                        runtime().recv_free_audio_v3(r, &audio);
                    }
                    else if (type == ndi_rt_frame_type_metadata)
                    {
                        runtime().recv_free_metadata(r, &metadata);
                    }
                }
                std::lock_guard lock(mutex);
                doomed.push_back(r);
                ready.notify_one();
            }
            runtime().find_destroy(finder);
            probes_done.fetch_add(1);
        });
    }
    // The order matters: the probers end first, then the destroyer empties the queue, and the
    // sender goes last, when no thread can still use it.
    for (auto& t : probing)
        t.join();
    destroying.join();
    stop.store(true);
    sending.join();
    runtime().send_destroy(sender);
    // Without this check, a run in which every capture timed out would pass.
    EXPECT_GT(frames.load(), 0);
}

} // namespace
} // namespace quelbar::test
