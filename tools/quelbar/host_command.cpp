// quelbar host: built plug-ins loaded headless, the way a DAW loads them.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/host_run.h"
#include "quelbar/plugin_session.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace
{
using json = nlohmann::json;

json describe(plugin_session_t& session)
{
    auto& instance = session.instance();
    json out;
    out["name"] = instance.getName().toStdString();
    out["descriptive_name"] = session.description().descriptiveName.toStdString();
    out["category"] = session.description().category.toStdString();
    out["manufacturer"] = session.description().manufacturerName.toStdString();
    out["accepts_midi"] = instance.acceptsMidi();
    out["produces_midi"] = instance.producesMidi();
    out["tail_seconds"] = instance.getTailLengthSeconds();
    out["has_editor"] = instance.hasEditor();
    out["programs"] = instance.getNumPrograms();
    json buses = json::array();
    for (const bool is_input : {true, false})
        for (int i = 0; i < instance.getBusCount(is_input); ++i)
        {
            const auto* bus = instance.getBus(is_input, i);
            buses.push_back({{"input", is_input},
                             {"name", bus->getName().toStdString()},
                             {"channels", bus->getNumberOfChannels()}});
        }
    out["buses"] = buses;

    json accepted = json::array();
    for (int channels = 1; channels <= 20; ++channels)
        if (instance.checkBusesLayoutSupported(layout_of(channels)))
            accepted.push_back(channels);
    out["accepted_channel_counts"] = accepted;
    juce::AudioProcessor::BusesLayout stereo_to_mono;
    stereo_to_mono.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo_to_mono.outputBuses.add(juce::AudioChannelSet::mono());
    out["accepts_stereo_in_mono_out"] = instance.checkBusesLayoutSupported(stereo_to_mono);

    json parameters = json::array();
    for (auto* parameter : instance.getParameters())
    {
        json p;
        p["id"] = parameter_id(*parameter);
        p["name"] = parameter->getName(100).toStdString();
        p["label"] = parameter->getLabel().toStdString();
        p["default"] = parameter->getDefaultValue();
        p["value"] = parameter->getValue();
        p["text"] = parameter->getCurrentValueAsText().toStdString();
        p["text_at_0"] = parameter->getText(0.0f, 100).toStdString();
        p["text_at_1"] = parameter->getText(1.0f, 100).toStdString();
        parameters.push_back(p);
    }
    out["parameters"] = parameters;
    return out;
}

// Runs in two passes over args[0], which must exist: the first refuses a bad command line by
// throwing usage_error_t, the second does the work. The result is printed only once it is
// complete, so a run that throws leaves no partial JSON on stdout.
int host(const std::vector<std::string>& args)
{
    // Arguments first: a bad command line needs no JUCE.
    host_run_options_t run_options;
    if (args[0] == "info")
    {
        if (args.size() != 2)
            throw usage_error_t("info takes exactly one plug-in path");
    }
    else if (args[0] == "run")
        run_options = parse_host_run_options(args);
    else
        throw usage_error_t("unknown host command '" + args[0] + "'");

    // Must be constructed before the plug-in is loaded and outlive it. Both sessions live in inner
    // scopes or calls, so they are gone before this is destroyed.
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    install_quiet_x_error_handler();
    json result;
    if (args[0] == "info")
    {
        plugin_session_t session(args[1], 48000.0, 512);
        result = describe(session);
    }
    else
        result = host_run(run_options);
    std::printf("%s\n", result.dump(2).c_str());
    return k_exit_ok;
}
} // namespace

int run_host_command(const std::vector<std::string>& args)
{
    return run_command("host", k_host_run_usage, args, true, host);
}
