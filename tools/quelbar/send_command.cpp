// quelbar send: a test signal published on the network as a named source.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/network_client.h"
#include "quelbar/stop_request.h"
#include "quelbar/test_signal.h"

#include "ndi/kv_ndi_transmitter.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace
{
constexpr const char* k_usage = "usage: quelbar send [--name NAME] [--signal tone|noise|counter|file:PATH] [options]\n"
                                "\n"
                                "Publishes a test signal on the network as an audio source, the way a transmitter\n"
                                "plug-in does, until --seconds have passed (or Ctrl-C). Receivers find it as\n"
                                "\"MACHINE (NAME)\".\n"
                                "\n"
                                "  --name NAME        sender name (QUELBAR Test)\n"
                                "  --signal KIND      tone (default), noise, counter (every sample tells its index:\n"
                                "                     'quelbar analyze --counter' checks a recording), or\n"
                                "                     file:PATH for a WAV file, looped\n"
                                "  --tone HZ          frequency of the tone (1000)\n"
                                "  --level DB         peak level in dBFS of tone and noise (-6)\n"
                                "  --gate S           switch the tone on and off every S seconds (0: always on)\n"
                                "  --rate HZ          sample rate (48000; a WAV file must have the same)\n"
                                "  --channels N       channels, 1 to 16 (2); the same tone or noise on each\n"
                                "  --frame N          samples per network frame, 16 to 16384 (4096)\n"
                                "  --seconds S        how long to send (10)\n"
                                "\n"
                                "Exit code 1 when the network runtime cannot be loaded or refuses the sender.\n";

struct send_options_t
{
    std::string name = "QUELBAR Test";
    test_signal_spec_t signal;
    int rate = 48000;
    int channels = 2;
    int frame = 4096;
    double seconds = 10;
};

send_options_t parse_options(const std::vector<std::string>& args)
{
    send_options_t options;
    options.signal.amplitude = std::pow(10.0, -6.0 / 20.0);
    argument_reader_t reader(args);
    while (!reader.done())
    {
        const std::string& arg = reader.next();
        if (arg == "--name")
            options.name = reader.value_of(arg);
        else if (arg == "--signal")
            options.signal.kind = parse_signal_kind(reader.value_of(arg), options.signal.file);
        else if (arg == "--tone")
            options.signal.frequency = reader.number_of(arg, 1, 384000);
        else if (arg == "--level")
            options.signal.amplitude = std::pow(10.0, reader.number_of(arg, -200, 0) / 20.0);
        else if (arg == "--gate")
            options.signal.gate_seconds = reader.number_of(arg, 0, 3600);
        else if (arg == "--rate")
            options.rate = reader.integer_of(arg, 8000, 768000);
        else if (arg == "--channels")
            options.channels = reader.integer_of(arg, 1, 16);
        else if (arg == "--frame")
            options.frame = reader.integer_of(arg, 16, 16384);
        else if (arg == "--seconds")
            options.seconds = reader.number_of(arg, 0, 86400);
        else
            throw usage_error_t("unknown argument '" + arg + "'");
    }
    if (options.name.empty())
        throw usage_error_t("--name must not be empty");
    return options;
}

// A sender whose frames come straight from the test signal; the runtime's audio
// clock paces it.
class signal_sender_t : public kv_ndi_transmitter_t
{
public:
    signal_sender_t(const kv_ndi_audio_device_t& device, std::weak_ptr<kv_ndi_client_t> client,
                    const test_signal_spec_t& signal)
        : kv_ndi_transmitter_t(device, std::move(client)), m_signal(signal, device.sample_rate)
    {}
    ~signal_sender_t() override { stop(); }

    void transmit_callback(const kv_ndi_audio_frame_t& frame) override
    {
        // Renders straight into the frame's buffers, with the frame's own channel and sample
        // counts. The signal keeps its position between calls, so consecutive frames join without
        // a gap.
        m_signal.render(frame.data, frame.channels, frame.samples);
        ++m_frames;
    }
    uint64_t frames() const { return m_frames.load(); }

private:
    test_signal_t m_signal;
    // Atomic so that send() can read the count without a lock, whichever thread runs the callback.
    std::atomic<uint64_t> m_frames{0};
};

int send(const send_options_t& options)
{
    // Installed before the network is opened, so a Ctrl-C during setup is remembered and the wait
    // below returns at once.
    install_stop_request_handlers();
    // Held in a local until the function ends, because the sender is handed only a weak pointer to
    // it.
    auto client = network_client_t::open();
    const kv_ndi_audio_device_t device{options.name, options.name, options.channels, options.rate, options.frame};
    auto sender = std::make_shared<signal_sender_t>(device, client, options.signal);
    sender->start();
    // A refusal shows only in this query after start(), so it is turned into an exception before a
    // line claims that sending has begun.
    if (!sender->is_sender_created())
        throw std::runtime_error("the network runtime refused to create a sender named '" + options.name + "'");
    std::printf("sending '%s': %d Hz, %d channels, %d-sample frames, for %g s\n", sender->m_full_name.c_str(),
                options.rate, options.channels, options.frame, options.seconds);
    // Without the flush, a program reading this output through a pipe might see the line only at
    // exit.
    std::fflush(stdout);
    // The fractional seconds need an explicit cast to the clock's integer ticks. The result is
    // ignored: a run stopped early prints the same report and also returns k_exit_ok.
    sleep_until_or_stopped(std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(options.seconds)));
    sender->stop();
    // Read after stop(), since an earlier reading could miss frames rendered in between. The
    // sample total is derived from it at the configured size: 117 frames of 4096 make 479232
    // samples per channel.
    const uint64_t frames = sender->frames();
    std::printf("sent %llu frames (%llu samples per channel) as '%s'\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(frames * static_cast<uint64_t>(options.frame)),
                sender->m_full_name.c_str());
    return k_exit_ok;
}
} // namespace

int run_send_command(const std::vector<std::string>& args)
{
    // Parsing happens inside the lambda, so usage errors are thrown within run_command just like
    // failures of send().
    return run_command("send", k_usage, args, false, [](const auto& a) { return send(parse_options(a)); });
}
