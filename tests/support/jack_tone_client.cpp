// A JACK client that plays the tool's gated test tone (1000 Hz, peak 0.5, on 0.5 s and
// off as long) on two output ports, "tone:out_1" and "tone:out_2", and connects them to
// the input ports it is given: the sound card input a standalone app records from.
// Runs until it is ended by a signal or its server goes.
#include "quelbar/test_tone.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace
{
std::atomic<bool> s_stop{false};

struct tone_client_t
{
    jack_port_t* ports[2] = {};
    const test_tone_t* tone = nullptr;
    uint64_t position = 0; // only the process callback touches it
};

int process(jack_nframes_t frames, void* arg)
{
    auto& client = *static_cast<tone_client_t*>(arg);
    for (auto* port : client.ports)
    {
        auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = client.tone->sample(client.position + i);
    }
    client.position += frames;
    return 0;
}

void server_gone(void*)
{
    s_stop = true;
}
} // namespace

int main(int argc, char** argv)
{
    jack_status_t status{};
    jack_client_t* jack = jack_client_open("tone", JackNoStartServer, &status);
    if (jack == nullptr)
    {
        std::fprintf(stderr, "jack_tone_client: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    const test_tone_t tone(1000.0, 0.5, 0.5, jack_get_sample_rate(jack));
    tone_client_t client;
    client.tone = &tone;
    client.ports[0] = jack_port_register(jack, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    client.ports[1] = jack_port_register(jack, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (client.ports[0] == nullptr || client.ports[1] == nullptr)
    {
        std::fprintf(stderr, "jack_tone_client: cannot register the output ports\n");
        jack_client_close(jack);
        return 1;
    }
    jack_set_process_callback(jack, process, &client);
    jack_on_shutdown(jack, server_gone, nullptr);
    if (jack_activate(jack) != 0)
    {
        std::fprintf(stderr, "jack_tone_client: cannot activate\n");
        jack_client_close(jack);
        return 1;
    }
    int code = 0;
    for (int i = 1; i < argc && i <= 2; ++i)
        if (jack_connect(jack, jack_port_name(client.ports[i - 1]), argv[i]) != 0)
        {
            std::fprintf(stderr, "jack_tone_client: cannot connect to %s\n", argv[i]);
            code = 1;
        }
    if (code == 0)
    {
        std::printf("playing\n");
        std::fflush(stdout);
        std::signal(SIGTERM, [](int) { s_stop = true; });
        std::signal(SIGINT, [](int) { s_stop = true; });
        while (!s_stop)
            usleep(20000);
    }
    jack_client_close(jack);
    return code;
}
