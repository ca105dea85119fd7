#include "plugin/parameters.h"
#include "plugin/processor_base.h"
#include "plugin/transmitter/plugin_processor.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class parameters_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both variables must be set before the processor is constructed, so that it starts with
        // the temporary folders in its environment. They stay set for the rest of the process.
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_home / "state").c_str(), 1);
        m_processor = std::make_unique<transmitter::plugin_processor_t>();
    }

    // Declared before the processor, so it is destroyed after it and the folder outlives its user.
    temp_folder_t m_home;
    std::unique_ptr<transmitter::plugin_processor_t> m_processor;
};

TEST_F(parameters_test, gain_and_mute_are_created_in_order_with_their_ranges)
{
    const auto& parameters = m_processor->getParameters();
    // Stops the test here on a mismatch, because the indexing below needs both entries.
    ASSERT_EQ(parameters.size(), 2);
    auto* gain = m_processor->gain_parameter();
    auto* mute = m_processor->mute_parameter();
    EXPECT_EQ(parameters[0], gain);
    EXPECT_EQ(parameters[1], mute);
    EXPECT_EQ(gain->getParameterID(), "gain");
    EXPECT_EQ(gain->getName(100), "Gain");
    EXPECT_EQ(mute->getParameterID(), "mute");
    EXPECT_EQ(gain->getLabel(), "dB");
    EXPECT_FLOAT_EQ(gain->range.start, -144.0f);
    EXPECT_FLOAT_EQ(gain->range.end, 12.0f);
    EXPECT_FLOAT_EQ(gain->get(), 0.0f);
    EXPECT_FALSE(mute->get());
    EXPECT_EQ(gain->getCurrentValueAsText(), "0");
    // getText is called through the base class, where it is public.
    const juce::AudioProcessorParameter& gain_base = *gain;
    const juce::AudioProcessorParameter& mute_base = *mute;
    EXPECT_EQ(gain_base.getText(gain->convertTo0to1(-6.5f), 100), "-6.5");
    EXPECT_EQ(mute_base.getText(1.0f, 100), "On");
    EXPECT_EQ(mute_base.getText(0.0f, 100), "Off");
}

TEST_F(parameters_test, gain_changes_set_the_linear_target)
{
    struct case_t
    {
        float db;
        double linear;
    };
    const case_t cases[] = {{0.0f, 1.0},
                            {-144.0f, 6.309573444802e-08},
                            {12.0f, 3.981071705534973},
                            {-6.0f, 0.5011872336272722},
                            {20.0f, 3.981071705534973} /* clamped */,
                            {-200.0f, 6.309573444802e-08} /* clamped */};
    auto* gain = m_processor->gain_parameter();
    for (const auto& c : cases)
    {
        gain->setValueNotifyingHost(gain->convertTo0to1(c.db));
        EXPECT_NEAR(m_processor->target_gain(), c.linear, c.linear * 1e-6) << c.db << " dB";
    }
    EXPECT_DOUBLE_EQ(gain_db_to_linear(-144.0f), 6.309573444802e-08);
}

TEST_F(parameters_test, the_hosts_mute_silences_the_track_and_unmuting_passes_it_again)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const auto passed = [&] {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 256);
        m_processor->processBlock(buffer, midi);
        return buffer.getMagnitude(0, 256);
    };
    auto* mute = m_processor->mute_parameter();
    mute->setValueNotifyingHost(1.0f);
    EXPECT_EQ(passed(), 0.0f);
    set_bool_parameter(*mute, false);
    EXPECT_FLOAT_EQ(passed(), 0.5f);
}

TEST(bus_layout_rule, accepts_equal_sets_up_to_the_limit)
{
    using set = juce::AudioChannelSet;
    struct case_t
    {
        set input, output;
        int limit;
        bool accepted;
    };
    const case_t cases[] = {
        {set::stereo(), set::stereo(), 16, true},
        {set::discreteChannels(16), set::discreteChannels(16), 16, true},
        {set::discreteChannels(20), set::discreteChannels(20), 16, false},
        {set::stereo(), set::mono(), 16, false},
        {set::create5point1(), set::create5point1(), 2, false}, // Ableton or Lite
        {set::discreteChannels(3), set::discreteChannels(3), 2, false},
        {set::mono(), set::mono(), 2, true},
        {set::disabled(), set::disabled(), 2, true}, // no buses at all
        {set::stereo(), set::disabled(), 16, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_bus_layout_accepted(c.input, c.output, c.limit), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription() << " limit " << c.limit;
}
} // namespace
