#include "plugin/receiver/plugin_processor.h"

namespace receiver
{
plugin_processor_t::plugin_processor_t() : processor_base_t(shared::k_receiver_edition, {16, true})
{
    // The receiver's mute text also refreshes the editor's parameter controls.
    add_host_parameters([this] { notify_parameters_gui(); });
}

plugin_processor_t::~plugin_processor_t() = default;

void plugin_processor_t::prepareToPlay(double sample_rate, int block_size)
{
    m_sample_rate = sample_rate;
    m_block_size = block_size;
}

void plugin_processor_t::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // The audio passes through in place.
}

juce::AudioProcessorEditor* plugin_processor_t::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void plugin_processor_t::getStateInformation(juce::MemoryBlock&) {}

void plugin_processor_t::setStateInformation(const void*, int) {}
} // namespace receiver
