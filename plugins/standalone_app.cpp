// The standalone app: a plug-in's processor and editor in a window of their own, on a
// sound card, for a machine without a DAW. The framework's own app, plus two options a
// stage machine started from a script needs: the name to use and JACK instead of ALSA.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
const char* const k_usage = "usage: %s [--name NAME] [--jack]\n"
                            "\n"
                            "  --name NAME   the source to play (receiver) or the name to send under\n"
                            "                (transmitter); kept for the next start\n"
                            "  --jack        play through JACK instead of the sound card's ALSA device\n"
                            "\n"
                            "The window's Options menu chooses the device, its inputs and outputs.\n";

struct app_options_t
{
    juce::String name;
    bool has_name = false;
    bool jack = false;
    bool help = false;
    juce::String error;
};

app_options_t parse_options(const juce::String& command_line)
{
    app_options_t options;
    const auto args = juce::StringArray::fromTokens(command_line, true);
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        if (arg == "--name" && i + 1 < args.size())
        {
            options.name = args[++i].unquoted();
            options.has_name = true;
        }
        else if (arg == "--jack")
            options.jack = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg.isNotEmpty())
            options.error = "unknown option '" + arg + "'";
    }
    return options;
}

// The name goes in through the saved state, as a DAW's session would give it: only the
// one key, so everything else the app restored stays.
void apply_name(juce::AudioProcessor& processor, const juce::String& name)
{
    const std::string text = nlohmann::json{{"dev_name", name.toStdString()}}.dump();
    const uint64_t length = text.size();
    juce::MemoryBlock state(&length, sizeof(length));
    state.append(text.data(), text.size());
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

class standalone_app_t final : public juce::JUCEApplication
{
public:
    standalone_app_t()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        m_properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String& command_line) override
    {
        const auto options = parse_options(command_line);
        if (options.help || options.error.isNotEmpty())
        {
            if (options.error.isNotEmpty())
                std::fprintf(stderr, "%s\n", options.error.toRawUTF8());
            std::fprintf(options.help ? stdout : stderr, k_usage, getApplicationName().toRawUTF8());
            setApplicationReturnValue(options.help ? 0 : 2);
            quit();
            return;
        }

        auto holder = std::make_unique<juce::StandalonePluginHolder>(m_properties.getUserSettings(), false);
        if (options.jack)
        {
            holder->deviceManager.setCurrentAudioDeviceType("JACK", true);
            if (holder->deviceManager.getCurrentAudioDevice() == nullptr)
                std::fprintf(stderr, "%s: no JACK server to play through\n", getApplicationName().toRawUTF8());
        }
        if (options.has_name && holder->processor != nullptr)
            apply_name(*holder->processor, options.name);
#if QUELBAR_APP_SENDS_INPUT
        // The framework's app mutes the sound card's input until the user unmutes it in
        // its options, lest a microphone hear the speakers; the Transmitter would send
        // silence. It starts unmuted; a choice the user saved in the options stays.
        if (!m_properties.getUserSettings()->containsKey("shouldMuteInput"))
            holder->getMuteInputValue().setValue(false);
#endif

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            m_holder = std::move(holder);
            return;
        }
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        m_window = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), background, std::move(holder));
        m_window->setVisible(true);
    }

    void shutdown() override
    {
        m_holder = nullptr;
        m_window = nullptr;
        m_properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (m_holder != nullptr)
            m_holder->savePluginState();
        if (m_window != nullptr)
            m_window->pluginHolder->savePluginState();
        quit();
    }

private:
    juce::ApplicationProperties m_properties;
    std::unique_ptr<juce::StandalonePluginHolder> m_holder;
    std::unique_ptr<juce::StandaloneFilterWindow> m_window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new standalone_app_t();
}
