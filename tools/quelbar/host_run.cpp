#include "quelbar/host_run.h"

#include "quelbar/command_line.h"
#include "quelbar/plugin_session.h"
#include "quelbar/plugin_state.h"
#include "quelbar/stall_probe.h"
#include "quelbar/stop_request.h"
#include "quelbar/wav_file.h"

#include "shared/thread_helpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;
// At real-time pace the recording is written from a FIFO on a thread of its own: the
// disk may stall for a moment (write-back), a sound card's callback never does.
constexpr double k_recording_fifo_seconds = 4.0;
// A device holds this much audio ahead of its callback at most. A host that falls
// further behind (its process was stopped, the machine hung) has lost those blocks: the
// device goes on from now, as a sound card after an xrun, instead of calling back at
// full speed until it has caught up. Shorter delays (a busy machine's usual stalls) are
// caught up, as a card's buffer rides them out.
constexpr double k_device_buffer_seconds = 0.25;

// Reads the whole file into memory, byte for byte. A file that cannot be opened throws, while an
// empty one gives an empty vector.
std::vector<char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the plug-in a new name through its own saved state, as a DAW restoring a
// session would: the transmitter sends under it, the receiver looks for it.
void restore_with_name(juce::AudioPluginInstance& instance, const std::string& name)
{
    // The present state is the starting point, so settings other than the name are carried over. A
    // state that is not a JSON object is replaced by an empty one, because setting a key on, say,
    // an array would throw.
    json object = plugin_state_json(instance);
    if (!object.is_object())
        object = json::object();
    object["dev_name"] = name;
    const juce::MemoryBlock bytes = plugin_state_bytes(object);
    restore_plugin_state(instance, bytes.getData(), bytes.getSize());
}

void prepare(juce::AudioPluginInstance& instance, const host_run_options_t& options)
{
    instance.setRateAndBufferSizeDetails(options.rate, options.block);
    instance.prepareToPlay(options.rate, options.block);
}

void set_up(juce::AudioPluginInstance& instance, const host_run_options_t& options)
{
    if (!instance.setBusesLayout(layout_of(options.channels)))
        throw std::runtime_error("the plug-in refuses " + std::to_string(options.channels) + " channels");
    // The framework's LV2 hosting makes a new instance at every prepare and gives it the
    // old one's state while the old one still runs: a Transmitter would find its name
    // taken by its own old instance and count it up, and a Receiver still looking for
    // its source would hand on "None". An LV2 is prepared first, then given its state.
    const bool lv2 = instance.getPluginDescription().pluginFormatName == "LV2";
    if (lv2)
        prepare(instance, options);
    if (!options.state_in.empty())
    {
        const auto state = read_file(options.state_in);
        restore_plugin_state(instance, state.data(), state.size());
    }
    if (!options.name.empty())
        restore_with_name(instance, options.name);
    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = find_parameter(instance, id);
        if (parameter == nullptr)
            throw std::runtime_error("no parameter '" + id + "'");
        parameter->setValueNotifyingHost(value);
    }
    if (!lv2)
        prepare(instance, options);
}

// Sums of squared samples, one entry per channel. They stay plain sums while the blocks run;
// report turns them into RMS levels.
struct energies_t
{
    std::vector<double> input, output;
};

struct run_result_t
{
    int64_t blocks = 0;
    bool realtime_priority = false;                 // the blocks were processed at real-time priority
    int64_t unrecorded_samples = 0;                 // did not fit in the recording's FIFO
    std::vector<host_run_options_t::pause_t> xruns; // the device went on without these
};

// Adds to what is already there, so it can be called once per block. `energy` needs an entry for
// each channel of the buffer. The squares are summed as doubles, since a float sum would lose
// small contributions in a long run.
void add_energy(std::vector<double>& energy, const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            energy[static_cast<size_t>(c)] += static_cast<double>(buffer.getSample(c, i)) * buffer.getSample(c, i);
}

// Processes every block; at real-time pace block n starts at start + n blocks, as an
// audio device would ask for it, on a thread of real-time priority as a DAW's audio
// thread (when the system allows it).
run_result_t process(juce::AudioPluginInstance& instance, const host_run_options_t& options, int channels,
                     energies_t& energies, clock_type::time_point& start)
{
    run_result_t result;
    if (options.realtime)
        result.realtime_priority = shared::raise_thread_priority(options.block / options.rate) == 0;
    test_signal_t signal(options.signal, options.rate);
    std::unique_ptr<wav_writer_t> wav;
    if (!options.output_wav.empty())
        wav = std::make_unique<wav_writer_t>(options.output_wav, options.rate, channels,
                                             options.realtime ? k_recording_fifo_seconds : 0.0);
    juce::AudioBuffer<float> buffer(channels, options.block);
    juce::MidiBuffer midi;
    const auto total = static_cast<int64_t>(options.seconds * options.rate);
    size_t next_pause = 0;
    // Samples per second of this machine's clock that the simulated device asks for.
    const double device_rate = options.rate * (1.0 + options.clock_ppm * 1e-6);
    int64_t done = 0;
    start = clock_type::now();
    // Named once it is set up, so that a tool watching the audio thread (an allocation
    // tracer) sees only what the blocks do.
    shared::set_thread_name("host_audio");
    // When block 0 would have been due had the device never paused: each pause moves it.
    clock_type::time_point schedule = start;
    while (done < total && !stop_requested())
    {
        if (next_pause < options.pauses.size() &&
            done >= static_cast<int64_t>(options.pauses[next_pause].at * options.rate))
        {
            // A lost block or a hung audio callback: the plug-in's other threads run on
            // meanwhile. The device then calls back at its pace again, without catching
            // up on the blocks it skipped.
            const auto pause = std::chrono::duration_cast<clock_type::duration>(
                std::chrono::duration<double>(options.pauses[next_pause++].seconds));
            sleep_until_or_stopped(clock_type::now() + pause);
            schedule += pause;
            continue;
        }
        if (options.realtime)
        {
            const auto due = schedule + std::chrono::duration_cast<clock_type::duration>(
                                            std::chrono::duration<double>(done / device_rate));
            const auto late = clock_type::now() - due;
            if (late > std::chrono::duration<double>(k_device_buffer_seconds))
            {
                schedule += late;
                result.xruns.push_back(
                    {static_cast<double>(done) / options.rate, std::chrono::duration<double>(late).count()});
            }
            else
                std::this_thread::sleep_until(due);
        }
        const int n = static_cast<int>(std::min<int64_t>(options.block, total - done));
        buffer.setSize(channels, n, false, false, true);
        signal.render(buffer.getArrayOfWritePointers(), channels, n);
        add_energy(energies.input, buffer);
        instance.processBlock(buffer, midi);
        add_energy(energies.output, buffer);
        if (wav != nullptr && !wav->write(buffer.getArrayOfReadPointers(), n))
            result.unrecorded_samples += n;
        done += n;
        ++result.blocks;
    }
    return result;
}

// The stalls of the machine while the blocks ran, on the same clock as clock_start_ns.
json stalls_report(const stall_probe_t& probe)
{
    // Each stall is a bare triple of start, end and CPU. "probed" beside the list tells a machine
    // without stalls from a probe that was not running, as both give an empty list.
    json stalls = json::array();
    for (const machine_stall_t& stall : probe.stalls())
        stalls.push_back({stall.start_ns, stall.end_ns, stall.cpu});
    return {{"probed", probe.running()}, {"stalls", stalls}};
}

json report(juce::AudioPluginInstance& instance, const host_run_options_t& options, int channels,
            const energies_t& energies, const run_result_t& run, clock_type::time_point start,
            const stall_probe_t* probe)
{
    const int64_t blocks = run.blocks;
    json out;
    json in_rms = json::array(), out_rms = json::array();
    const double count = std::max<double>(1.0, static_cast<double>(blocks) * options.block);
    for (int c = 0; c < channels; ++c)
    {
        in_rms.push_back(std::sqrt(energies.input[static_cast<size_t>(c)] / count));
        out_rms.push_back(std::sqrt(energies.output[static_cast<size_t>(c)] / count));
    }
    out["input_rms"] = in_rms;
    out["output_rms"] = out_rms;
    out["blocks"] = blocks;
    out["channels"] = channels;
    out["rate"] = options.rate;
    out["block"] = options.block;
    out["tone"] = options.signal.frequency;
    out["gate"] = options.signal.gate_seconds;
    out["gate_alternate"] = options.signal.gate_alternate;
    out["level_dbfs"] = 20.0 * std::log10(options.signal.amplitude);
    out["realtime"] = options.realtime;
    out["realtime_priority"] = run.realtime_priority;
    if (!options.output_wav.empty())
        out["unrecorded_samples"] = run.unrecorded_samples;
    out["clock_ppm"] = options.clock_ppm;
    if (!options.pauses.empty())
    {
        json pauses = json::array();
        for (const auto& pause : options.pauses)
            pauses.push_back({{"at_seconds", pause.at}, {"seconds", pause.seconds}});
        out["pauses"] = pauses;
    }
    if (!run.xruns.empty())
    {
        json xruns = json::array();
        for (const auto& xrun : run.xruns)
            xruns.push_back({{"at_seconds", xrun.at}, {"seconds", xrun.seconds}});
        out["xruns"] = xruns;
    }
    // The machine's monotonic clock, the same in every process: runs at real-time pace
    // in two processes can be laid side by side (each pause moves the samples after it).
    out["clock_start_ns"] = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    if (probe != nullptr)
        out["machine_stalls"] = stalls_report(*probe);
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    out["state_size"] = state.getSize();
    out["state"] = juce::Base64::toBase64(state.getData(), state.getSize()).toStdString();
    out["state_json"] = plugin_state_json(instance);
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
    if (!options.output_wav.empty())
        out["output_wav"] = options.output_wav;
    return out;
}
// "AT:SECONDS[,AT:SECONDS...]"
void add_pauses(const std::string& option, const std::string& list, std::vector<host_run_options_t::pause_t>& pauses)
{
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
    {
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            throw usage_error_t(option + " expects AT:SECONDS, got '" + item + "'");
        const double at = parse_number(option, item.substr(0, colon));
        const double seconds = parse_number(option, item.substr(colon + 1));
        if (!(at >= 0 && at <= 3600 && seconds > 0 && seconds <= 3600))
            throw usage_error_t(option + " takes AT from 0 to 3600 and SECONDS above 0 up to 3600, got '" + item + "'");
        pauses.push_back({at, seconds});
    }
}
} // namespace

const char* const k_host_run_usage =
    "usage: quelbar host info <plugin.vst3|plugin.lv2>\n"
    "       quelbar host run <plugin.vst3|plugin.lv2> [options]\n"
    "\n"
    "info   prints, as JSON, the plug-in's name, buses, the channel counts it accepts\n"
    "       (input equal to output, 1 to 20) and its parameters with their texts.\n"
    "run    runs a test signal through the plug-in and prints, as JSON, the RMS level of\n"
    "       every input and output channel, its saved state and the run's timing.\n"
    "\n"
    "options of run:\n"
    "  --rate HZ          sample rate (48000)\n"
    "  --block N          block size (512)\n"
    "  --channels N       input and output channels (2)\n"
    "  --seconds S        how long to run (1)\n"
    "  --realtime         process at the pace of an audio device instead of at full speed\n"
    "                     and, where the system allows it, at real-time priority as a\n"
    "                     DAW's audio thread (needed for live streaming; Ctrl-C ends\n"
    "                     the run early); a run that falls more than 0.25 s behind\n"
    "                     the device (the process was stopped) loses those blocks, as\n"
    "                     a sound card after an xrun, and lists them under \"xruns\"\n"
    "  --clock-ppm P      with --realtime: the device's clock runs P ppm fast against\n"
    "                     this machine's (negative: slow), as a sound card's does (0)\n"
    "  --signal KIND      tone (default), noise, counter (every sample tells its index:\n"
    "                     'quelbar analyze --counter' checks a recording), or\n"
    "                     file:PATH for a WAV file, looped\n"
    "  --tone HZ          frequency of the test tone (1000)\n"
    "  --level DB         peak level of tone and noise in dBFS (-6.02, that is 0.5)\n"
    "  --gate S           switch the tone on and off every S seconds (0: always on)\n"
    "  --gate-alternate   with --gate: the even channels (2, 4, ...) are on while the\n"
    "                     others are off, so that a gap anywhere falls in a burst\n"
    "  --set NAME=VALUE   set a parameter (normalised 0..1) before running; repeatable\n"
    "  --name NAME        the plug-in's name setting (\"dev_name\" of its saved state):\n"
    "                     the transmitter's sender name, the receiver's source\n"
    "  --state-in FILE    restore a saved state before running (before --name): what\n"
    "                     --state-out wrote, or the plug-in's own state (8 bytes of\n"
    "                     little-endian length, then JSON such as {\"dev_name\":\"Bass\"})\n"
    "  --state-out FILE   write the saved state after running (as the host keeps it)\n"
    "  --output-wav FILE  record the plug-in's output as a 32-bit float WAV file\n"
    "  --pause AT:SECONDS[,AT:SECONDS...]\n"
    "                     after AT seconds of audio, stop calling the plug-in for\n"
    "                     SECONDS, as a host that lost blocks (an xrun: a pause of one\n"
    "                     block) or stopped calling for a while does (its other threads\n"
    "                     run on); then go on at the device's pace without catching up\n"
    "  --stall-at S --stall-for D\n"
    "                     the same as --pause S:D\n";

host_run_options_t parse_host_run_options(const std::vector<std::string>& args)
{
    host_run_options_t options;
    double stall_at = 0, stall_for = 0;
    argument_reader_t reader(args);
    reader.next(); // "run"
    while (!reader.done())
    {
        const std::string& arg = reader.next();
        if (arg == "--rate")
            options.rate = reader.number_of(arg, 1000, 768000);
        else if (arg == "--block")
            options.block = reader.integer_of(arg, 1, 65536);
        else if (arg == "--channels")
            options.channels = reader.integer_of(arg, 1, 64);
        else if (arg == "--seconds")
            options.seconds = reader.number_of(arg, 0, 3600);
        else if (arg == "--tone")
            options.signal.frequency = reader.number_of(arg, 1, 384000);
        else if (arg == "--level")
            options.signal.amplitude = std::pow(10.0, reader.number_of(arg, -200, 0) / 20.0);
        else if (arg == "--gate")
            options.signal.gate_seconds = reader.number_of(arg, 0, 3600);
        else if (arg == "--gate-alternate")
            options.signal.gate_alternate = true;
        else if (arg == "--signal")
            options.signal.kind = parse_signal_kind(reader.value_of(arg), options.signal.file);
        else if (arg == "--realtime")
            options.realtime = true;
        else if (arg == "--clock-ppm")
            options.clock_ppm = reader.number_of(arg, -50000, 50000);
        else if (arg == "--name")
            options.name = reader.value_of(arg);
        else if (arg == "--state-in")
            options.state_in = reader.value_of(arg);
        else if (arg == "--state-out")
            options.state_out = reader.value_of(arg);
        else if (arg == "--output-wav")
            options.output_wav = reader.value_of(arg);
        else if (arg == "--stall-at")
            stall_at = reader.number_of(arg, 0, 3600);
        else if (arg == "--stall-for")
            stall_for = reader.number_of(arg, 0, 3600);
        else if (arg == "--pause")
            add_pauses(arg, reader.value_of(arg), options.pauses);
        else if (arg == "--set")
        {
            const std::string& assignment = reader.value_of(arg);
            const auto equals = assignment.find('=');
            if (equals == std::string::npos)
                throw usage_error_t("--set expects ID=VALUE, got '" + assignment + "'");
            options.parameters[assignment.substr(0, equals)] =
                static_cast<float>(parse_number("--set", assignment.substr(equals + 1)));
        }
        else if (options.bundle.empty() && arg.rfind("--", 0) != 0)
            options.bundle = arg;
        else
            throw usage_error_t("unknown option '" + arg + "'");
    }
    if (options.bundle.empty())
        throw usage_error_t("no plug-in given");
    if (stall_at > 0 && stall_for <= 0)
        throw usage_error_t("--stall-at needs --stall-for");
    if (stall_for > 0)
        options.pauses.push_back({stall_at, stall_for});
    std::stable_sort(options.pauses.begin(), options.pauses.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    return options;
}

json host_run(const host_run_options_t& options)
{
    if (options.realtime)
        install_stop_request_handlers();
    plugin_session_t session(options.bundle, options.rate, options.block);
    auto& instance = session.instance();
    set_up(instance, options);
    const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    energies_t energies{std::vector<double>(static_cast<size_t>(channels)),
                        std::vector<double>(static_cast<size_t>(channels))};
    clock_type::time_point start;
    // At real-time pace the machine's own stalls are on record, so that a dropout they
    // cause is told apart from one of the plug-ins'.
    std::unique_ptr<stall_probe_t> probe = options.realtime ? std::make_unique<stall_probe_t>() : nullptr;
    // The blocks run on a thread of their own, as on a DAW's audio thread.
    run_result_t run;
    std::exception_ptr failure;
    std::thread audio([&] {
        try
        {
            run = process(instance, options, channels, energies, start);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    });
    audio.join();
    if (failure)
        std::rethrow_exception(failure);
    instance.releaseResources();
    if (run.unrecorded_samples > 0)
        std::fprintf(stderr, "quelbar host: the disk fell behind the recording: %lld samples are missing from %s\n",
                     static_cast<long long>(run.unrecorded_samples), options.output_wav.c_str());
    return report(instance, options, channels, energies, run, start, probe.get());
}
