// quelbar receive: one source from the network into a WAV file and/or live levels,
// with a count of what arrived and what was lost on the way.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/network_client.h"
#include "quelbar/stop_request.h"
#include "quelbar/stream_tally.h"
#include "quelbar/wav_file.h"

#include "ndi/kv_ndi_receiver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace
{
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr const char* k_usage =
    "usage: quelbar receive NAME [--seconds S] [--wait S] [--wav FILE] [--levels] [--json]\n"
    "\n"
    "Connects to the first source (in name order) whose full name contains NAME, as the\n"
    "receiver plug-in does, and receives it for --seconds. Reports the source's format,\n"
    "the frames received and the samples lost on the way (gaps between the frames'\n"
    "timecodes).\n"
    "\n"
    "  --seconds S   how long to receive once connected (10)\n"
    "  --wait S      how long to wait for the source to appear (5)\n"
    "  --wav FILE    write what arrives to a 32-bit float WAV file\n"
    "  --levels      show live peak levels per channel on standard error\n"
    "  --json        print the report as JSON\n"
    "\n"
    "Exit code 1 when no matching source appears or no audio arrives from it.\n";

// The defaults here are repeated in the usage text. An empty `wav` means that no file is written.
struct receive_options_t
{
    std::string name;
    double seconds = 10;
    double wait = 5;
    std::string wav;
    bool levels = false;
    bool json = false;
};

receive_options_t parse_options(const std::vector<std::string>& args)
{
    receive_options_t options;
    bool has_name = false;
    argument_reader_t reader(args);
    while (!reader.done())
    {
        const std::string& arg = reader.next();
        if (arg == "--seconds")
            options.seconds = reader.number_of(arg, 0, 86400);
        else if (arg == "--wait")
            options.wait = reader.number_of(arg, 0, 3600);
        else if (arg == "--wav")
            options.wav = reader.value_of(arg);
        else if (arg == "--levels")
            options.levels = true;
        else if (arg == "--json")
            options.json = true;
        else if (!has_name && arg.rfind("--", 0) != 0)
        {
            options.name = arg;
            has_name = true;
        }
        else
            throw usage_error_t("unknown argument '" + arg + "'");
    }
    if (!has_name)
        throw usage_error_t("no source name given");
    return options;
}

// Full scale 1.0 gives 0 dB and 0.5 gives about -6.02. Zero has no finite logarithm, and JSON has
// no infinity, so silence is reported as -200.
double to_dbfs(double linear)
{
    return linear > 0 ? 20.0 * std::log10(linear) : -200.0;
}

// Receives on the runtime's thread: tallies every frame, keeps the levels and
// writes the WAV file.
class tallying_receiver_t : public kv_ndi_receiver_t
{
public:
    tallying_receiver_t(const std::string& source, std::weak_ptr<kv_ndi_client_t> client, std::string wav)
        : kv_ndi_receiver_t(source, std::move(client)), m_wav_path(std::move(wav))
    {}

    // Takes the lock for the whole frame, so that report() sees the tally, the levels and the file
    // error at the same point in the stream.
    void receive_callback(const kv_ndi_audio_frame_t& frame) override
    {
        std::lock_guard lock(m_mutex);
        m_tally.add_frame(static_cast<int64_t>(frame.time), static_cast<uint32_t>(frame.channels), sample_rate(),
                          static_cast<uint32_t>(frame.samples));
        const size_t channels = static_cast<size_t>(frame.channels);
        // The level arrays grow and never shrink: after a change from 4 channels to 2, the peaks
        // of the first four stay in the report. New entries start at zero.
        if (m_peaks.size() < channels)
        {
            m_peaks.resize(channels);
            m_recent_peaks.resize(channels);
            m_energy.resize(channels);
        }
        for (size_t c = 0; c < channels; ++c)
            for (int i = 0; i < frame.samples; ++i)
            {
                const double v = std::fabs(frame.data[c][i]);
                m_peaks[c] = std::max(m_peaks[c], v);
                m_recent_peaks[c] = std::max(m_recent_peaks[c], v);
                // Sums of squares are kept instead of a running level; report() divides by the
                // sample count when asked.
                m_energy[c] += v * v;
            }
        write_wav(frame);
    }

    // Counts the interruption and leaves the levels and the WAV file open, so audio that resumes
    // is added to the same measurements.
    void stream_stopped() override
    {
        std::lock_guard lock(m_mutex);
        ++m_interruptions;
        std::fprintf(stderr, "quelbar receive: '%s' stopped sending; waiting for it\n", source_name().c_str());
    }

    // Everything measured so far, as JSON.
    json report()
    {
        std::lock_guard lock(m_mutex);
        json peaks = json::array(), rms = json::array();
        for (size_t c = 0; c < m_peaks.size(); ++c)
        {
            peaks.push_back(std::round(to_dbfs(m_peaks[c]) * 100) / 100);
            const double mean = m_tally.samples() > 0 ? m_energy[c] / static_cast<double>(m_tally.samples()) : 0;
            rms.push_back(std::round(to_dbfs(std::sqrt(mean)) * 100) / 100);
        }
        return {{"frames", m_tally.frames()},
                {"samples", m_tally.samples()},
                {"lost_samples", m_tally.lost_samples()},
                {"restarts", m_tally.restarts()},
                {"format_changes", m_tally.format_changes()},
                {"interruptions", m_interruptions},
                {"channels", m_tally.channels()},
                {"sample_rate", m_tally.sample_rate()},
                {"frame_size", m_tally.frame_size()},
                {"peak_dbfs", peaks},
                {"rms_dbfs", rms},
                {"wav_error", m_wav_error}};
    }

    // The peaks since the last call, for the live display.
    std::vector<double> take_recent_peaks()
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> recent = m_recent_peaks;
        // The values are cleared under the same lock as the copy, so no peak falls between two
        // displays. The size stays, and with it the number of channels shown.
        std::fill(m_recent_peaks.begin(), m_recent_peaks.end(), 0.0);
        return recent;
    }

    // Call it after stop(): a frame arriving later would find no writer, and write_wav would open
    // the same path anew.
    void close_wav()
    {
        std::lock_guard lock(m_mutex);
        m_wav.reset();
    }

private:
    // Called from receive_callback with the mutex held; it must not lock again, since std::mutex
    // is not recursive.
    void write_wav(const kv_ndi_audio_frame_t& frame)
    {
        // After the first error nothing more is written, while counting and levels go on.
        if (m_wav_path.empty() || !m_wav_error.empty())
            return;
        try
        {
            // The file is opened with the first frame, which brings the channel count the writer
            // needs. Without audio no file is created.
            if (m_wav == nullptr)
                m_wav = std::make_unique<wav_writer_t>(m_wav_path, sample_rate(), frame.channels);
            // A stream that changes its channel count keeps the file's first count.
            std::vector<const float*> channels(static_cast<size_t>(m_wav->channels()), m_silence.data());
            // Growing the buffer can move it, so the pointers are set in the loop below, after
            // this step.
            if (m_silence.size() < static_cast<size_t>(frame.samples))
                m_silence.assign(static_cast<size_t>(frame.samples), 0.0f);
            // With a two-channel file, a mono frame gets silence on the second channel, and a
            // four-channel frame has its last two left out.
            for (int c = 0; c < m_wav->channels(); ++c)
                channels[static_cast<size_t>(c)] = c < frame.channels ? frame.data[c] : m_silence.data();
            m_wav->write(channels.data(), frame.samples);
        }
        catch (const std::exception& e)
        {
            // The error must not leave the callback, which runs on the runtime's thread. It is
            // kept as text, and receive() throws it on the main thread at the end.
            m_wav_error = e.what();
        }
    }

    // Guards the measurements and the writer, which the runtime's thread changes while the main
    // thread reads them for the display and the report.
    std::mutex m_mutex;
    stream_tally_t m_tally;
    std::vector<double> m_peaks, m_recent_peaks, m_energy;
    uint64_t m_interruptions = 0;
    std::string m_wav_path;
    std::string m_wav_error;
    std::unique_ptr<wav_writer_t> m_wav;
    std::vector<float> m_silence;
};

void show_levels(tallying_receiver_t& receiver, double elapsed, bool on_terminal)
{
    char head[48];
    std::snprintf(head, sizeof head, "quelbar receive: %5.1f s ", elapsed);
    std::string line = head;
    for (const double peak : receiver.take_recent_peaks())
    {
        char text[32];
        std::snprintf(text, sizeof text, " %6.1f dBFS", std::max(-99.9, to_dbfs(peak)));
        line += text;
    }
    const json r = receiver.report();
    line += "  frames " + r["frames"].dump() + "  lost " + r["lost_samples"].dump();
    // What a Receiver's window says meanwhile, from the same word of the runtime.
    if (receiver.link_too_slow())
        line += "  link too slow";
    std::fprintf(stderr, on_terminal ? "\r%-78s" : "%s\n", line.c_str());
    std::fflush(stderr);
}

void print_report(const json& r)
{
    std::printf("source:        %s (%s)\n", r["source"].get<std::string>().c_str(),
                r["url"].get<std::string>().c_str());
    std::printf("format:        %u channels, %u Hz, %u-sample frames\n", r["channels"].get<unsigned>(),
                r["sample_rate"].get<unsigned>(), r["frame_size"].get<unsigned>());
    std::printf("received:      %llu frames, %llu samples per channel in %.1f s\n",
                r["frames"].get<unsigned long long>(), r["samples"].get<unsigned long long>(),
                r["seconds"].get<double>());
    std::printf("lost samples:  %llu\n", r["lost_samples"].get<unsigned long long>());
    std::printf("peak (dBFS):   %s\n", r["peak_dbfs"].dump().c_str());
    std::printf("rms (dBFS):    %s\n", r["rms_dbfs"].dump().c_str());
    if (r["restarts"].get<uint64_t>() > 0 || r["interruptions"].get<uint64_t>() > 0)
        std::printf("interruptions: %s (sender restarts %s)\n", r["interruptions"].dump().c_str(),
                    r["restarts"].dump().c_str());
    if (r.contains("wav"))
        std::printf("written to:    %s\n", r["wav"].get<std::string>().c_str());
}

std::string listed_names(network_client_t& client)
{
    std::string names;
    for (const auto& name : client.get_active_transmitters_list())
        names += (names.empty() ? "" : ", ") + ("'" + name + "'");
    return names.empty() ? "none" : names;
}

int receive(const receive_options_t& options)
{
    install_stop_request_handlers();
    auto client = network_client_t::open();
    if (options.levels)
        std::fprintf(stderr, "quelbar receive: waiting for a source whose name contains '%s'\n", options.name.c_str());
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s));
    };
    const auto source = client->wait_for_source(options.name, clock_type::now() + seconds(options.wait));
    if (!source)
    {
        char wait[32];
        std::snprintf(wait, sizeof wait, "%g", options.wait);
        throw std::runtime_error("no source whose name contains '" + options.name + "' appeared within " + wait +
                                 " s (sources seen: " + listed_names(*client) + ")");
    }

    auto receiver = std::make_shared<tallying_receiver_t>(source->name, client, options.wav);
    receiver->set_frame_size(source->buffer_size);
    const auto start = clock_type::now();
    receiver->start();
    if (options.levels)
        std::fprintf(stderr, "quelbar receive: receiving '%s' (%u channels, %u Hz, %u-sample frames)\n",
                     source->name.c_str(), source->channels, source->sample_rate, source->buffer_size);
    const bool on_terminal = isatty(STDERR_FILENO) != 0;
    const auto interval = std::chrono::milliseconds(on_terminal ? 100 : 1000);
    for (auto next = start + interval; sleep_until_or_stopped(std::min(next, start + seconds(options.seconds)));
         next += interval)
    {
        const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
        if (options.levels)
            show_levels(*receiver, elapsed, on_terminal);
        if (clock_type::now() >= start + seconds(options.seconds))
            break;
    }
    if (options.levels && on_terminal)
        std::fputc('\n', stderr);
    receiver->stop();
    receiver->close_wav();

    json r = receiver->report();
    r["source"] = source->name;
    r["url"] = source->source.url_address;
    r["seconds"] = std::chrono::duration<double>(clock_type::now() - start).count();
    if (!options.wav.empty() && r["wav_error"].get<std::string>().empty() && r["frames"].get<uint64_t>() > 0)
        r["wav"] = options.wav;
    if (options.json)
        std::printf("%s\n", r.dump(2).c_str());
    else
        print_report(r);
    if (r["frames"].get<uint64_t>() == 0)
        throw std::runtime_error("no audio arrived from '" + source->name + "'");
    if (!r["wav_error"].get<std::string>().empty())
        throw std::runtime_error(r["wav_error"].get<std::string>());
    return k_exit_ok;
}
} // namespace

int run_receive_command(const std::vector<std::string>& args)
{
    return run_command("receive", k_usage, args, true, [](const auto& a) { return receive(parse_options(a)); });
}
