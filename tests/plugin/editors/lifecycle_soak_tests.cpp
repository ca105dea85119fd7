// Instances of both plug-ins come and go by the thousand in one process, as over a long
// session with many tracks: rounds of instances are loaded at once on several loader
// threads (some hosts load plug-ins off the message thread), restored and prepared,
// played on audio threads, while their editors open and close on the message thread and
// other threads move parameters, ask for refreshes and restore states; then they are
// destroyed, again on several threads. Whatever an instance starts (discovery, sending
// and receiving threads, sockets, log files, heap) must go with it.
//
// One case per transmitter edition, each run in a process of its own (the heap, threads
// and files are measured against the process's). QUELBAR_LIFECYCLE_CYCLES sets how many
// instances come and go (by default 1000 with the full Transmitter, 200 with the Lite
// edition: the lifecycle code is the same); sanitizer runs use fewer.
#include "editor_fixture.h"

#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"
#include "shared/background_worker.h"
#include "host_audio_thread.h"
#include "support/process_resources.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int k_round_size = 20;     // instances alive at once, half of each kind
constexpr int k_loader_threads = 10; // the host's threads that load and unload plug-ins
constexpr int k_audio_threads = 2;
constexpr int k_sample_rate = 48000;
constexpr float k_input_level = 0.25f;

// Heap a soak may end with above its level after the warm-up round. The framework's
// text caches on the message thread (Unicode analysis, glyph layouts, typefaces; 128
// entries each) fill as editors show more names, and the C library keeps small blocks in
// the per-thread caches of the threads that stay and a header for each arena that later
// threads open. Measured over 1000 instances: about 150 KB over the first 300 while the
// caches fill, then under 0.5 KB per round of 20. An instance that left as little as
// one 400-byte block behind passes the tolerance within the first thousand.
constexpr size_t k_heap_tolerance = 384 * 1024;

struct soak_edition_t
{
    const char* name; // the case's name
    const transmitter::transmitter_edition_t* transmitter;
    int default_cycles;
};

const soak_edition_t k_soak_editions[] = {
    {"full", &transmitter::k_full_edition, 1000},
    {"lite", &transmitter::k_lite_edition, 200},
};

int cycles_to_run(int default_cycles)
{
    const char* text = std::getenv("QUELBAR_LIFECYCLE_CYCLES");
    if (text == nullptr || *text == '\0')
        return default_cycles;
    char* end = nullptr;
    const long cycles = std::strtol(text, &end, 10);
    if (*end != '\0' || cycles < 2 || cycles > 1000000)
    {
        ADD_FAILURE() << "QUELBAR_LIFECYCLE_CYCLES must be a whole number of instances from 2 to 1000000, not \""
                      << text << "\"";
        return 0;
    }
    return static_cast<int>(cycles);
}

// Threads an instance runs: ours (ndi_manager_loop, ndi_transmitter_loop,
// ndi_receiver_loop) and the runtime's (qlbr-...).
std::vector<std::string> instance_threads()
{
    std::vector<std::string> found;
    for (const auto& name : thread_names())
        if (name.rfind("ndi_", 0) == 0 || name.rfind("qlbr-", 0) == 0)
            found.push_back(name);
    return found;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Waits until the module's background worker has run every job queued before.
bool drain_background_worker()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    shared::run_in_background([done] { *done = true; });
    return wait_until([&] { return done->load(); }, 30s);
}

struct resources_t
{
    int threads = 0;
    std::map<std::string, int> files;
    size_t heap = 0;
};

// The process once no instance thread runs and the background worker has released
// what the instances handed it (receivers destroy their runtime objects there).
resources_t settled_resources()
{
    EXPECT_TRUE(wait_until([] { return instance_threads().empty(); }, 30s))
        << "threads of destroyed instances still run: " << joined(instance_threads());
    EXPECT_TRUE(drain_background_worker()) << "the background worker does not finish its jobs";
    pump_messages_until([] { return false; }, 20); // messages left for closed editors
    return {thread_count(), open_files(), heap_in_use()};
}

// Runs job(index) for index 0 .. count - 1 on several threads, as a host's loader
// threads do, while the message thread keeps turning.
void on_loader_threads(int count, const std::function<void(int)>& job)
{
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    const int thread_total = std::min(k_loader_threads, count);
    for (int t = 0; t < thread_total; ++t)
        threads.emplace_back([&] {
            for (int index = next++; index < count; index = next++)
                job(index);
            ++finished;
        });
    pump_messages_until([&] { return finished.load() == thread_total; }, 600000);
    for (auto& thread : threads)
        thread.join();
}

struct instance_t
{
    bool is_transmitter = false;
    std::string name; // the transmitter's sender name, or the one the receiver picks
    int block_size = 512;
    std::unique_ptr<processor_base_t> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// One of the host's audio threads: plays its share of the session's instances block
// after block, and checks that what comes out is finite and no louder than the gains
// allow (they stay at or below 0 dB, and the receivers play what the transmitters sent).
class session_audio_thread_t
{
public:
    explicit session_audio_thread_t(const std::vector<instance_t*>& instances)
        : m_thread(
              players(instances), [](int) { return k_input_level; },
              [this](size_t, const juce::AudioBuffer<float>& block) {
                  if (!host_audio_thread_t::finite_and_within(block, k_input_level * 1.01f))
                      saw_garbage = true;
              })
    {}
    host_audio_thread_t& thread() { return m_thread; }
    std::atomic<bool> saw_garbage{false};

private:
    static std::vector<host_audio_thread_t::player_t> players(const std::vector<instance_t*>& instances)
    {
        std::vector<host_audio_thread_t::player_t> found;
        for (auto* instance : instances)
            found.push_back({instance->processor.get(), instance->block_size, 2});
        return found;
    }

    host_audio_thread_t m_thread;
};

// A thread that does something to every instance over and over until stopped.
class instance_sweeper_t
{
public:
    using action_t = std::function<void(instance_t&, int pass)>;
    instance_sweeper_t(std::vector<instance_t>& instances, action_t action)
    {
        m_thread = std::thread([this, &instances, action = std::move(action)] {
            for (int pass = 0; !m_stop; ++pass)
            {
                for (auto& instance : instances)
                    action(instance, pass);
                ++passes;
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~instance_sweeper_t() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> passes{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct soak_totals_t
{
    int transmitters = 0;
    int receivers = 0;
    long audio_blocks = 0;
    int editors_opened = 0;
    std::atomic<int> restores{0};
    double load_seconds = 0;
    double play_seconds = 0;
    double unload_seconds = 0;
};

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class lifecycle_soak_test : public ::testing::TestWithParam<soak_edition_t>
{
protected:
    void SetUp() override { ASSERT_TRUE(display_available()) << "run under xvfb-run"; }

    // A session state as the host saved it: transmitters under their own name and a
    // small network latency, receivers on a transmitter of the same round.
    static juce::MemoryBlock saved_state(const instance_t& instance, int round)
    {
        const std::string latency = std::to_string(128 << (round % 4));
        return state_block(instance.is_transmitter ? R"({"dev_name":")" + instance.name + R"(","ndi_latency":)" +
                                                         latency + R"(,"volume":-3.0})"
                                                   : R"x({"dev_name":"()x" + instance.name + R"x()","volume":-3.0})x");
    }

    static void load(instance_t& instance, int round, const transmitter::transmitter_edition_t& edition)
    {
        if (instance.is_transmitter)
            instance.processor = std::make_unique<transmitter::plugin_processor_t>(edition);
        else
            instance.processor = std::make_unique<receiver::plugin_processor_t>();
        auto& processor = *instance.processor;
        const auto state = saved_state(instance, round);
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        processor.setRateAndBufferSizeDetails(k_sample_rate, instance.block_size);
        processor.prepareToPlay(k_sample_rate, instance.block_size);
    }

    // Opens the editors of the instances whose place in the round gives `rest` modulo 3.
    void open_editors(std::vector<instance_t>& instances, int rest)
    {
        for (size_t i = 0; i < instances.size(); ++i)
            if (static_cast<int>(i % 3) == rest)
            {
                instances[i].editor.reset(instances[i].processor->createEditorIfNeeded());
                ASSERT_NE(instances[i].editor, nullptr);
                ++m_totals.editors_opened;
            }
    }
    static void close_editors(std::vector<instance_t>& instances)
    {
        for (auto& instance : instances)
            instance.editor.reset();
    }

    void run_round(int round, int count)
    {
        std::vector<instance_t> instances(static_cast<size_t>(count));
        const std::string base = "Soak " + std::to_string(getpid()) + " r" + std::to_string(round) + " t";
        for (int i = 0; i < count; ++i)
        {
            auto& instance = instances[static_cast<size_t>(i)];
            // Even places are transmitters; a receiver picks the transmitter before it
            // (or one that never comes, when it is the round's first).
            instance.is_transmitter = i % 2 == 0;
            instance.name = base + std::to_string(i - i % 2) + ".";
            instance.block_size = 128 << (i % 4);
            ++(instance.is_transmitter ? m_totals.transmitters : m_totals.receivers);
        }

        auto start = clock_type::now();
        const auto& edition = *GetParam().transmitter;
        on_loader_threads(count, [&](int i) { load(instances[static_cast<size_t>(i)], round, edition); });
        m_totals.load_seconds += seconds_since(start);
        for (const auto& instance : instances)
            ASSERT_NE(instance.processor, nullptr);

        start = clock_type::now();
        {
            std::vector<std::unique_ptr<session_audio_thread_t>> audio;
            for (int t = 0; t < k_audio_threads; ++t)
            {
                std::vector<instance_t*> share;
                for (size_t i = static_cast<size_t>(t); i < instances.size(); i += k_audio_threads)
                    share.push_back(&instances[i]);
                audio.push_back(std::make_unique<session_audio_thread_t>(share));
            }
            // Host automation and refresh requests from a thread of their own.
            instance_sweeper_t automation(instances, [](instance_t& instance, int pass) {
                auto& processor = *instance.processor;
                processor.set_gain_db(-static_cast<float>(pass % 13));
                if (pass % 7 == 3 || pass % 7 == 4)
                    processor.mute_parameter()->setValueNotifyingHost(pass % 7 == 3 ? 1.0f : 0.0f);
                processor.notify_gui();
                processor.notify_parameters_gui();
            });
            // A host that saves the session now and then and recalls each state once.
            instance_sweeper_t states(instances, [this](instance_t& instance, int pass) {
                juce::MemoryBlock saved;
                instance.processor->getStateInformation(saved);
                if (pass == 0)
                {
                    instance.processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
                    ++m_totals.restores;
                }
            });
            const auto audio_passes = [&](int at_least) {
                return std::all_of(audio.begin(), audio.end(),
                                   [&](const auto& a) { return a->thread().passes() >= at_least; });
            };

            open_editors(instances, 0);
            EXPECT_TRUE(pump_messages_until(
                [&] { return audio_passes(20) && automation.passes.load() >= 5 && states.passes.load() >= 2; }, 120000))
                << "the audio, automation or state thread of round " << round << " got stuck";
            close_editors(instances);
            open_editors(instances, 1);
            EXPECT_TRUE(pump_messages_until([&] { return audio_passes(40) && automation.passes.load() >= 10; }, 120000))
                << "the audio or automation thread of round " << round << " got stuck";
            close_editors(instances);

            automation.stop();
            states.stop();
            for (auto& a : audio)
            {
                a->thread().stop();
                m_totals.audio_blocks += a->thread().processed_blocks();
                EXPECT_FALSE(a->saw_garbage.load()) << "round " << round;
            }
        }
        m_totals.play_seconds += seconds_since(start);

        start = clock_type::now();
        on_loader_threads(count, [&](int i) { instances[static_cast<size_t>(i)].processor.reset(); });
        m_totals.unload_seconds += seconds_since(start);
    }

    editor_environment_t m_environment;
    built_in_fonts_t m_fonts;
    soak_totals_t m_totals;
};

TEST_P(lifecycle_soak_test, instances_leave_no_thread_file_or_heap_behind)
{
    const int cycles = cycles_to_run(GetParam().default_cycles);
    ASSERT_GT(cycles, 0);
    // At least the warm-up round and one more, the instances spread evenly over them.
    const int rounds = std::max(2, (cycles + k_round_size - 1) / k_round_size);
    const auto round_size = [&](int round) { return cycles / rounds + (round < cycles % rounds ? 1 : 0); };

    // The process-wide helpers a session starts once and keeps (the background worker,
    // the framework's timer thread) start here, named after this thread.
    ASSERT_TRUE(drain_background_worker());
    const auto start = clock_type::now();
    const resources_t before = settled_resources();

    run_round(0, round_size(0));
    const resources_t baseline = settled_resources();

    for (int round = 1; round < rounds && !HasFatalFailure(); ++round)
        run_round(round, round_size(round));
    resources_t after = settled_resources();
    // Sockets the runtime closes just after its threads end get the time they need.
    wait_until(
        [&] {
            after = {thread_count(), open_files(), heap_in_use()};
            return after.threads == baseline.threads && count_of(after.files) == count_of(baseline.files);
        },
        30s);
    const double seconds = seconds_since(start);
    const int instances = m_totals.transmitters + m_totals.receivers;

    std::printf(
        "lifecycle soak (%s and QUELBAR Receiver): %d instances (%d transmitters, %d receivers) in %d rounds of up "
        "to %d at once on %d loader threads, in %.1f s (%.0f ms per instance; load %.1f s, play %.1f s, "
        "unload %.1f s)\n",
        GetParam().transmitter->edition.product_name, instances, m_totals.transmitters, m_totals.receivers, rounds,
        k_round_size, k_loader_threads, seconds, 1000.0 * seconds / instances, m_totals.load_seconds,
        m_totals.play_seconds, m_totals.unload_seconds);
    std::printf("  %ld audio blocks, %d editors opened and closed, %d states recalled from another thread\n",
                m_totals.audio_blocks, m_totals.editors_opened, m_totals.restores.load());
    std::printf("  threads: %d before, %d after the warm-up round, %d at the end\n", before.threads, baseline.threads,
                after.threads);
    std::printf("  open files: %d before, %d after the warm-up round, %d at the end\n", count_of(before.files),
                count_of(baseline.files), count_of(after.files));
    std::printf("  heap in use: %zu bytes before, %zu after the warm-up round, %zu at the end (%+ld; tolerance %zu)\n",
                before.heap, baseline.heap, after.heap,
                static_cast<long>(after.heap) - static_cast<long>(baseline.heap), k_heap_tolerance);
    std::fflush(stdout);

    EXPECT_EQ(instances, cycles);
    EXPECT_GT(m_totals.audio_blocks, 0);
    EXPECT_EQ(after.threads, baseline.threads) << "threads now: " << joined(thread_names());
    EXPECT_EQ(count_of(after.files), count_of(baseline.files)) << "files open beyond the warm-up round's:\n"
                                                               << files_beyond(baseline.files, after.files);
    EXPECT_LE(after.heap, baseline.heap + k_heap_tolerance);
}

INSTANTIATE_TEST_SUITE_P(editions, lifecycle_soak_test, ::testing::ValuesIn(k_soak_editions),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
