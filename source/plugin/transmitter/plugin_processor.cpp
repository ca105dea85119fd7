#include "plugin/transmitter/plugin_processor.h"

namespace transmitter
{
namespace
{
const shared::edition_t& this_edition()
{
    return k_lite ? shared::k_transmitter_lite_edition : shared::k_transmitter_edition;
}
} // namespace

plugin_processor_t::plugin_processor_t()
    : processor_base_t(this_edition(), {k_lite ? 2 : 16, !k_lite}), m_dev_name(this_edition().product_name)
{
    add_host_parameters();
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
} // namespace transmitter
