#include "quelbar/host_command.h"

#include "quelbar/plugin_session.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace
{
using json = nlohmann::json;

constexpr const char* k_usage =
    "usage: quelbar host info <plugin.vst3>\n"
    "       quelbar host run <plugin.vst3> [options]\n"
    "\n"
    "info   prints, as JSON, the plug-in's name, buses, the channel counts it accepts\n"
    "       (input equal to output, 1 to 20) and its parameters with their texts.\n"
    "run    runs a sine tone through the plug-in and prints, as JSON, the RMS level of\n"
    "       every input and output channel and the size of its saved state.\n"
    "\n"
    "options of run:\n"
    "  --rate HZ          sample rate (48000)\n"
    "  --block N          block size (512)\n"
    "  --channels N       input and output channels (2)\n"
    "  --seconds S        how long to run (1)\n"
    "  --tone HZ          frequency of the test tone (1000)\n"
    "  --set NAME=VALUE   set a parameter (normalised 0..1) before running; repeatable\n"
    "  --state-in FILE    restore this saved state before running\n"
    "  --state-out FILE   write the saved state after running\n";

struct run_options_t
{
    std::string bundle;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    double seconds = 1.0;
    double tone = 1000.0;
    std::map<std::string, float> parameters;
    std::string state_in;
    std::string state_out;
};

double parse_number(const std::string& option, const std::string& text)
{
    try
    {
        size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value))
            return value;
    }
    catch (const std::exception&)
    {
    }
    throw std::invalid_argument(option + " expects a number, got '" + text + "'");
}

run_options_t parse_run_options(const std::vector<std::string>& args)
{
    run_options_t options;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(arg + " expects a value");
            return args[++i];
        };
        if (arg == "--rate") options.rate = parse_number(arg, value());
        else if (arg == "--block") options.block = static_cast<int>(parse_number(arg, value()));
        else if (arg == "--channels") options.channels = static_cast<int>(parse_number(arg, value()));
        else if (arg == "--seconds") options.seconds = parse_number(arg, value());
        else if (arg == "--tone") options.tone = parse_number(arg, value());
        else if (arg == "--state-in") options.state_in = value();
        else if (arg == "--state-out") options.state_out = value();
        else if (arg == "--set")
        {
            const std::string& assignment = value();
            const auto equals = assignment.find('=');
            if (equals == std::string::npos)
                throw std::invalid_argument("--set expects ID=VALUE, got '" + assignment + "'");
            options.parameters[assignment.substr(0, equals)] =
                static_cast<float>(parse_number("--set", assignment.substr(equals + 1)));
        }
        else if (options.bundle.empty() && arg.rfind("--", 0) != 0) options.bundle = arg;
        else throw std::invalid_argument("unknown option '" + arg + "'");
    }
    if (options.bundle.empty())
        throw std::invalid_argument("no plug-in given");
    if (options.rate < 1000 || options.rate > 768000 || options.block < 1 || options.block > 65536 ||
        options.channels < 1 || options.channels > 64 || options.seconds < 0 || options.seconds > 3600)
        throw std::invalid_argument("rate, block, channels or seconds out of range");
    return options;
}

// Hosts see VST3 parameters under numeric ids; the tool names them by their names in
// lower case ("gain", "mute"), which is what the plug-ins use as identifiers.
std::string parameter_id(juce::AudioProcessorParameter& parameter)
{
    return parameter.getName(100).toLowerCase().toStdString();
}

juce::AudioProcessorParameter* find_parameter(juce::AudioPluginInstance& instance, const std::string& id)
{
    for (auto* parameter : instance.getParameters())
        if (parameter_id(*parameter) == id)
            return parameter;
    return nullptr;
}

// A channel set of n named speakers. VST3 has no arrangement for discrete channels, so
// a host offers n channels as the first n speakers of a large surround layout.
juce::AudioChannelSet channel_set_of(int channels)
{
    if (channels <= 2)
        return juce::AudioChannelSet::canonicalChannelSet(channels);
    auto types = juce::AudioChannelSet::create9point1point6().getChannelTypes();
    for (const auto extra : {juce::AudioChannelSet::topFrontCentre, juce::AudioChannelSet::topMiddle,
                             juce::AudioChannelSet::topRearCentre, juce::AudioChannelSet::centreSurround,
                             juce::AudioChannelSet::leftSurroundRear, juce::AudioChannelSet::rightSurroundRear})
        types.addIfNotAlreadyThere(extra);
    types.resize(channels);
    return juce::AudioChannelSet::channelSetWithChannels(types);
}

juce::AudioProcessor::BusesLayout layout_of(int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channel_set_of(channels));
    layout.outputBuses.add(channel_set_of(channels));
    return layout;
}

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
            buses.push_back({{"input", is_input}, {"name", bus->getName().toStdString()},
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

std::vector<char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json run(const run_options_t& options)
{
    plugin_session_t session(options.bundle, options.rate, options.block);
    auto& instance = session.instance();
    if (!instance.setBusesLayout(layout_of(options.channels)))
        throw std::runtime_error("the plug-in refuses " + std::to_string(options.channels) + " channels");
    if (!options.state_in.empty())
    {
        const auto state = read_file(options.state_in);
        instance.setStateInformation(state.data(), static_cast<int>(state.size()));
    }
    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = find_parameter(instance, id);
        if (parameter == nullptr)
            throw std::runtime_error("no parameter '" + id + "'");
        parameter->setValueNotifyingHost(value);
    }
    instance.setRateAndBufferSizeDetails(options.rate, options.block);
    instance.prepareToPlay(options.rate, options.block);

    const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, options.block);
    juce::MidiBuffer midi;
    std::vector<double> input_energy(static_cast<size_t>(channels)), output_energy(static_cast<size_t>(channels));
    const auto total = static_cast<int64_t>(options.seconds * options.rate);
    int64_t done = 0, blocks = 0;
    while (done < total)
    {
        const int n = static_cast<int>(std::min<int64_t>(options.block, total - done));
        buffer.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double t = static_cast<double>(done + i) / options.rate;
                const float v = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * options.tone * t));
                buffer.setSample(c, i, v);
                input_energy[static_cast<size_t>(c)] += static_cast<double>(v) * v;
            }
        instance.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                output_energy[static_cast<size_t>(c)] += static_cast<double>(buffer.getSample(c, i)) * buffer.getSample(c, i);
        done += n;
        ++blocks;
    }
    instance.releaseResources();

    json out;
    json in_rms = json::array(), out_rms = json::array();
    for (int c = 0; c < channels; ++c)
    {
        const double count = std::max<double>(1.0, static_cast<double>(total));
        in_rms.push_back(std::sqrt(input_energy[static_cast<size_t>(c)] / count));
        out_rms.push_back(std::sqrt(output_energy[static_cast<size_t>(c)] / count));
    }
    out["input_rms"] = in_rms;
    out["output_rms"] = out_rms;
    out["blocks"] = blocks;
    out["channels"] = channels;
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    out["state_size"] = state.getSize();
    out["state"] = juce::Base64::toBase64(state.getData(), state.getSize()).toStdString();
    if (!options.state_out.empty())
    {
        std::ofstream file(options.state_out, std::ios::binary);
        file.write(static_cast<const char*>(state.getData()), static_cast<std::streamsize>(state.getSize()));
        if (!file)
            throw std::runtime_error("cannot write " + options.state_out);
    }
    json parameters;
    for (auto* parameter : instance.getParameters())
        parameters[parameter_id(*parameter)] = parameter->getCurrentValueAsText().toStdString();
    out["parameters"] = parameters;
    return out;
}
} // namespace

int run_host_command(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h")
    {
        std::fputs(k_usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    try
    {
        juce::ScopedJuceInitialiser_GUI juce_runtime;
        install_quiet_x_error_handler();
        json result;
        if (args[0] == "info")
        {
            if (args.size() != 2)
                throw std::invalid_argument("info takes exactly one plug-in path");
            plugin_session_t session(args[1], 48000.0, 512);
            result = describe(session);
        }
        else if (args[0] == "run")
            result = run(parse_run_options(args));
        else
            throw std::invalid_argument("unknown host command '" + args[0] + "'");
        std::printf("%s\n", result.dump(2).c_str());
        return 0;
    }
    catch (const std::invalid_argument& e)
    {
        std::fprintf(stderr, "quelbar host: %s\n\n%s", e.what(), k_usage);
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quelbar host: %s\n", e.what());
        return 1;
    }
}
