#include "quelbar/plugin_session.h"

#include <stdexcept>

#if JUCE_LINUX
#include <X11/Xlib.h>
#endif

plugin_session_t::plugin_session_t(const std::string& bundle_path, double sample_rate, int block_size)
{
    const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(bundle_path));
    if (!bundle.exists())
        throw std::runtime_error("no plug-in at " + bundle.getFullPathName().toStdString());

    // The bundle's suffix says its format, as a DAW's scanner decides.
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (bundle.hasFileExtension("lv2"))
        format = std::make_unique<juce::LV2PluginFormat>();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        std::string why =
            "not a loadable " + format->getName().toStdString() + " plug-in: " + bundle.getFullPathName().toStdString();
        // An LV2 host takes the first bundle of a URI that it finds, the installed ones first.
        if (bundle.hasFileExtension("lv2"))
            why += " (a bundle of the same URI installed in ~/.lv2, /usr/lib/lv2 or /usr/local/lib/lv2 hides it)";
        throw std::runtime_error(why);
    }
    m_description = *types[0];

    juce::String error;
    m_instance = format->createInstanceFromDescription(m_description, sample_rate, block_size, error);
    if (m_instance == nullptr)
        throw std::runtime_error("cannot instantiate " + m_description.name.toStdString() + ": " + error.toStdString());
}

plugin_session_t::~plugin_session_t()
{
    // Processing resources are released while the instance still exists, then it is destroyed. If
    // the constructor throws, this destructor does not run.
    if (m_instance != nullptr)
        m_instance->releaseResources();
    m_instance.reset();
}

void install_quiet_x_error_handler()
{
#if JUCE_LINUX
    // Xlib's default handler prints the error and exits the process; the return value of a handler
    // is ignored.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
#endif
}

std::string parameter_id(juce::AudioProcessorParameter& parameter)
{
    // 100 is the longest name asked for, in characters. The case is lowered here, so
    // find_parameter needs its `id` in lower case to match.
    return parameter.getName(100).toLowerCase().toStdString();
}

juce::AudioProcessorParameter* find_parameter(juce::AudioPluginInstance& instance, const std::string& id)
{
    for (auto* parameter : instance.getParameters())
        if (parameter_id(*parameter) == id)
            return parameter;
    return nullptr;
}

namespace
{
// A channel set of n named speakers. VST3 has no arrangement for discrete channels, so
// a host offers n channels as the first n speakers of a large surround layout.
juce::AudioChannelSet channel_set_of(int channels)
{
    if (channels <= 2)
        return juce::AudioChannelSet::canonicalChannelSet(channels);
    // Starts from the 16 speakers of 9.1.6, adds further ones not yet in the list, then cuts to
    // the count wanted. For 6 channels the first six types remain and the added ones fall away
    // again.
    auto types = juce::AudioChannelSet::create9point1point6().getChannelTypes();
    for (const auto extra : {juce::AudioChannelSet::topFrontCentre, juce::AudioChannelSet::topMiddle,
                             juce::AudioChannelSet::topRearCentre, juce::AudioChannelSet::centreSurround,
                             juce::AudioChannelSet::leftSurroundRear, juce::AudioChannelSet::rightSurroundRear})
        types.addIfNotAlreadyThere(extra);
    types.resize(channels);
    return juce::AudioChannelSet::channelSetWithChannels(types);
}
} // namespace

juce::AudioProcessor::BusesLayout layout_of(int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channel_set_of(channels));
    layout.outputBuses.add(channel_set_of(channels));
    return layout;
}
