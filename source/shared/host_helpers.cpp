/*
 * Decides whether the host is Ableton Live from the framework's host type, falling back on the
 * host's path where the type alone does not settle it.
 */
#include "shared/host_helpers.h"

namespace shared
{
bool is_ableton(juce::PluginHostType::HostType type, const juce::String& host_path)
{
    using host_t = juce::PluginHostType;
    switch (type)
    {
    case host_t::AbletonLive7:
    case host_t::AbletonLive8:
    case host_t::AbletonLive9:
    case host_t::AbletonLive10:
    case host_t::AbletonLive11:
        return true;
    case host_t::AbletonLive6:
    case host_t::AbletonLiveGeneric:
        return host_path.containsIgnoreCase("Ableton");
    default:
        return false;
    }
}

bool is_ableton(const juce::PluginHostType& host)
{
    // Other hosts leave here, before the path is looked up.
    if (!host.isAbletonLive())
        return false;
    return is_ableton(host.type, juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFullPathName());
}
} // namespace shared
