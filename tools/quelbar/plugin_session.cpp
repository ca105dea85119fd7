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

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        throw std::runtime_error("not a loadable VST3 plug-in: " + bundle.getFullPathName().toStdString());
    m_description = *types[0];

    juce::String error;
    m_instance = format.createInstanceFromDescription(m_description, sample_rate, block_size, error);
    if (m_instance == nullptr)
        throw std::runtime_error("cannot instantiate " + m_description.name.toStdString() + ": " + error.toStdString());
}

plugin_session_t::~plugin_session_t()
{
    if (m_instance != nullptr)
        m_instance->releaseResources();
    m_instance.reset();
}

void install_quiet_x_error_handler()
{
#if JUCE_LINUX
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
#endif
}
