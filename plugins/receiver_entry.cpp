/*
 * Gives the plug-in host a new receiver processor to own.
 */
#include "plugin/receiver/plugin_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new receiver::plugin_processor_t();
}
