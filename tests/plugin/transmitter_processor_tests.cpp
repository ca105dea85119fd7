#include "plugin/transmitter/plugin_processor.h"

#include "processor_fixture.h"

#include "../ndi/client/client_fixture.h"
#include "ndi/kv_ndi_receiver.h"
#include "shared/logger.h"

#include <cmath>

namespace
{
class transmitter_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_processor = std::make_unique<transmitter::plugin_processor_t>();
        m_processor->set_events(&m_editor);
    }
    void TearDown() override
    {
        m_processor.reset();
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
    }
    void prepare(double rate = 48000.0, int block = 512)
    {
        // JUCE's prepareToPlay() does not itself store the values that getSampleRate() and
        // getBlockSize() return, so they are set first.
        m_processor->setRateAndBufferSizeDetails(rate, block);
        m_processor->prepareToPlay(rate, block);
    }
    // The output of one block of constant input.
    std::vector<float> process(float value, int samples = 512)
    {
        // Both channels carry the value but only the first is returned, copied out because the
        // buffer ends with this call.
        auto buffer = constant_block(2, samples, value);
        juce::MidiBuffer midi;
        m_processor->processBlock(buffer, midi);
        return {buffer.getReadPointer(0), buffer.getReadPointer(0) + samples};
    }
    std::string restore(const juce::MemoryBlock& block)
    {
        lgr_init({m_env.home() / "log.txt", lgr_lod_dbg, lgr_area_all, false});
        m_processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
        return read_whole_file(m_env.home() / "log.txt");
    }
    std::string saved_text()
    {
        juce::MemoryBlock block;
        m_processor->getStateInformation(block);
        return std::string(static_cast<const char*>(block.getData()) + 8, block.getSize() - 8);
    }

    // Declaration order matters: the processor is given the address of m_editor, so the editor and
    // the environment are built before it and destroyed after it.
    processor_environment_t m_env;
    editor_probe_t m_editor;
    std::unique_ptr<transmitter::plugin_processor_t> m_processor;
};

TEST_F(transmitter_test, gain_ramp_takes_a_quarter_second_across_blocks)
{
    prepare();
    m_processor->set_gain_db(-144.0f);
    std::vector<float> output;
    // 26 blocks of 512 are 13312 samples, enough to pass the ramp's 12000 (0.25 s at 48 kHz).
    for (int block = 0; block < 26; ++block)
    {
        const auto out = process(1.0f);
        output.insert(output.end(), out.begin(), out.end());
    }
    const double step = 1.0 / 12000.0;
    // The first sample is already one step down, 511 and 512 straddle a block boundary, and 5999
    // is halfway: 1 - 6000/12000 = 0.5.
    for (const int i : {0, 511, 512, 5999, 11000})
        EXPECT_NEAR(output[i], 1.0 - step * (i + 1), 1e-6) << "sample " << i;
    // Past the ramp the gain rests at 10^(-144/20) = 10^-7.2, not at zero.
    EXPECT_NEAR(output[12500], 6.309573444802e-08, 1e-12);
    EXPECT_GT(m_editor.parameters.load(), 0) << "a gain change refreshes the editor's controls";

    // Once steady, every sample of every channel is scaled as the ramp would, up to the
    // last of a block whose length is no multiple of the vector width.
    m_processor->set_gain_db(-6.0f);
    for (int block = 0; block < 26; ++block)
        process(1.0f);
    // Thirteen samples leave a remainder for vectors of 4 or 8 floats: 12 + 1 or 8 + 5.
    juce::AudioBuffer<float> buffer(2, 13);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 13; ++i)
            buffer.setSample(c, i, (c == 0 ? 0.07f : -0.05f) * static_cast<float>(i + 1));
    // processBlock() overwrites its buffer, so the exact comparison below needs a copy of the
    // input.
    const juce::AudioBuffer<float> input(buffer);
    juce::MidiBuffer midi;
    m_processor->processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 13; ++i)
            ASSERT_EQ(buffer.getSample(c, i),
                      static_cast<float>(static_cast<double>(input.getSample(c, i)) * m_processor->target_gain()))
                << "channel " << c << ", sample " << i;
}

TEST_F(transmitter_test, mute_silences_the_output_while_the_ramp_moves_on)
{
    prepare();
    m_processor->mute_parameter()->setValueNotifyingHost(1.0f);
    m_processor->set_gain_db(-144.0f);
    // 25 blocks are 12800 samples, so the 12000-sample ramp ends while muted.
    for (int block = 0; block < 25; ++block)
        for (const float sample : process(1.0f))
            ASSERT_EQ(sample, 0.0f);
    {
        std::lock_guard lock(m_processor->m_meter_info->m_lock);
        EXPECT_FLOAT_EQ(m_processor->m_meter_info->m_channels.at(0).level_db, -72.0f);
    }
    m_processor->mute_parameter()->setValueNotifyingHost(0.0f);
    // Had the ramp stood still during the mute, this sample would be near 1 - 1/12000 = 0.99992.
    EXPECT_NEAR(process(1.0f)[0], 6.309573444802e-08, 1e-12) << "the ramp did not move while muted";
}

TEST_F(transmitter_test, saves_its_state_as_compact_sorted_json_behind_a_length)
{
    juce::MemoryBlock block;
    m_processor->getStateInformation(block);
    const std::string expected =
        R"({"dev_name":"QUELBAR Transmitter","is_muted":false,"ndi_latency":4096,"volume":0.0})";
    ASSERT_EQ(block.getSize(), 8 + expected.size());
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    EXPECT_EQ(bytes[0], expected.size());
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 8, expected.size()), expected);
}

// One saved block and what a fresh processor must hold after restoring it. Where a setting is not
// restored, the default is expected: not muted, 0 dB, latency 4096.
struct restore_case_t
{
    const char* name;
    juce::MemoryBlock block;
    bool muted;
    float gain_db;
    int latency;
    const char* log_part; // nullptr: no error logged
};

TEST_F(transmitter_test, restores_what_it_can_and_logs_the_rest)
{
    const std::string complete = R"({"dev_name":"Restored )" + std::to_string(getpid()) +
                                 R"(","is_muted":true,"ndi_latency":1024,"volume":-6.0})";
    std::vector<restore_case_t> cases;
    cases.push_back(
        {"fewer than eight bytes", juce::MemoryBlock("abc", 3), false, 0.0f, 4096, "settings parsing error"});
    cases.push_back({"complete", state_block(complete), true, -6.0f, 1024, nullptr});
    cases.push_back(
        {"length beyond the data", state_block(complete, complete.size() + 100), true, -6.0f, 1024, nullptr});
    cases.push_back(
        {"cut short", state_block(complete.substr(0, 20), complete.size()), false, 0.0f, 4096, "parse error"});
    cases.push_back({"volume below the range", state_block(R"({"volume":-200})"), false, -144.0f, 4096, nullptr});
    cases.push_back({"volume as a boolean", state_block(R"({"volume":true})"), false, 1.0f, 4096, nullptr});
    cases.push_back({"mute of the wrong type", state_block(R"({"is_muted":"yes","volume":-3})"), false, 0.0f, 4096,
                     "type must be boolean, but is string"});
    cases.push_back({"not an object", state_block("[1,2]"), false, 0.0f, 4096, "cannot use value() with array"});
    cases.push_back({"latency out of range", state_block(R"({"ndi_latency":1000000000})"), false, 0.0f, 4096,
                     "invalid ndi_latency"});
    cases.push_back(
        {"latency below the range", state_block(R"({"ndi_latency":64})"), false, 0.0f, 4096, "invalid ndi_latency"});
    // Within the range though not one of the list's sizes: a sender can work at it.
    cases.push_back(
        {"latency between the choices", state_block(R"({"ndi_latency":1000})"), false, 0.0f, 1000, nullptr});
    for (auto& c : cases)
    {
        m_processor = std::make_unique<transmitter::plugin_processor_t>();
        m_processor->set_events(&m_editor);
        const int refreshes = m_editor.gui.load();
        const auto log = restore(c.block);
        EXPECT_EQ(m_processor->mute_parameter()->get(), c.muted) << c.name;
        EXPECT_NEAR(m_processor->gain_parameter()->get(), c.gain_db, 1e-4) << c.name;
        EXPECT_EQ(m_processor->ndi_latency(), c.latency) << c.name;
        EXPECT_GT(m_editor.gui.load(), refreshes) << c.name << ": the editor is refreshed in every case";
        if (c.log_part == nullptr)
            EXPECT_EQ(log.find("load_settings()"), std::string::npos) << c.name << ": " << log;
        else
            EXPECT_NE(log.find(c.log_part), std::string::npos) << c.name << ": " << log;
        if (c.log_part != nullptr && std::string(c.log_part) == "type must be boolean, but is string")
            EXPECT_NE(log.find("plugin_processor_t::load_settings() - settings parsing error: "), std::string::npos);
    }
}

TEST_F(transmitter_test, only_a_new_latency_from_the_list_recreates_the_sender_under_its_name)
{
    prepare();
    const std::string name = m_processor->dev_name();
    struct case_t
    {
        int frame_size;
        bool chosen;
        int latency; // the sender's, and the saved one, afterwards
    };
    for (const auto& c :
         {case_t{8192, true, 8192}, case_t{8192, false, 8192}, case_t{1000, false, 8192}, case_t{0, false, 8192},
          case_t{-128, false, 8192}, case_t{32768, false, 8192}, case_t{128, true, 128}, case_t{16384, true, 16384}})
    {
        const auto before = m_processor->transmitter();
        EXPECT_EQ(m_processor->choose_ndi_latency(c.frame_size), c.chosen) << c.frame_size;
        const auto sender = m_processor->transmitter();
        ASSERT_NE(sender, nullptr) << c.frame_size;
        EXPECT_EQ(sender != before, c.chosen) << c.frame_size;
        EXPECT_EQ(sender->frame_size(), c.latency) << c.frame_size;
        EXPECT_EQ(sender->name(), name) << c.frame_size;
        EXPECT_EQ(m_processor->ndi_latency(), c.latency) << c.frame_size;
        EXPECT_NE(saved_text().find("\"ndi_latency\":" + std::to_string(c.latency) + ","), std::string::npos)
            << c.frame_size;
    }
}

TEST_F(transmitter_test, an_implausible_state_length_is_reported_on_standard_error)
{
    testing::internal::CaptureStderr();
    restore(state_block("{}", 2147483649ull));
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find(
            "processor_recv_t::setStateInformation - cannot restore informat too long data (invalid ?): 2147483649\n"),
        std::string::npos);
}

TEST_F(transmitter_test, a_second_instance_takes_the_next_free_name)
{
    const std::string name = "Twin " + std::to_string(getpid()) + " A";
    const auto state = state_block(R"({"dev_name":")" + name + R"("})");
    restore(state);
    EXPECT_EQ(m_processor->m_dev_name, name);
    // The first processor is still alive and holds the name, so the second gets a suffix.
    auto second = std::make_unique<transmitter::plugin_processor_t>();
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(second->m_dev_name, name + " 1");

    // Restoring its own name again keeps it: its own sender does not count as another.
    restore(state);
    EXPECT_EQ(m_processor->m_dev_name, name);
    prepare();
    prepare();
    EXPECT_EQ(m_processor->m_dev_name, name) << "prepareToPlay keeps the name";
}

TEST_F(transmitter_test, receivers_of_the_old_sender_are_told_the_new_name)
{
    const std::string old_name = "Renaming " + std::to_string(getpid());
    restore(state_block(R"({"dev_name":")" + old_name + R"("})"));
    prepare();
    const auto old_full_name = m_processor->transmitter()->m_full_name;

    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    ASSERT_TRUE(wait_until([&] { return is_listed(*client, old_full_name); }, std::chrono::seconds(20)));
    auto receiver = std::make_shared<kv_ndi_receiver_client_t>(old_full_name, client);
    receiver->start();
    // A position above zero shows that the stream has arrived; renaming earlier could leave no
    // connected receiver to be told.
    ASSERT_TRUE(wait_until([&] { return receiver->position() > 0; }));

    const std::string new_name = "Renamed " + std::to_string(getpid());
    restore(state_block(R"({"dev_name":")" + new_name + R"("})"));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(recorder.mutex);
        return !recorder.renames.empty();
    }));
    // Stopped before the mutex is taken, so that this thread does not hold up a recorder callback
    // during the stop.
    receiver->stop();
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.renames[0].first, old_full_name);
    EXPECT_EQ(recorder.renames[0].second, m_processor->transmitter()->m_full_name);
    // The parentheses pin the whole sender name: one with a suffix, such as " 1", would fail.
    EXPECT_NE(recorder.renames[0].second.find("(" + new_name + ")"), std::string::npos);
}
} // namespace
