/*
 * Gives the host a transmitter processor built with k_lite_edition.
 */
#include "plugin/transmitter/plugin_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new transmitter::plugin_processor_t(transmitter::k_lite_edition);
}
