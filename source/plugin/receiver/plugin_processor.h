#pragma once

#include "plugin/processor_base.h"

#include <string>

namespace receiver
{
// The receiver's processor.
class plugin_processor_t : public processor_base_t
{
public:
    plugin_processor_t();
    ~plugin_processor_t() override;

    void prepareToPlay(double sample_rate, int block_size) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& block) override;
    void setStateInformation(const void* data, int size) override;

    std::string m_dev_name = "None";
    std::string m_requested_dev_name = "None";

private:
    double m_sample_rate = 0.0;
    int m_block_size = 0;
};
} // namespace receiver
