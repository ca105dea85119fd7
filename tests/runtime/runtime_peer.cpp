// A second process for the runtime tests: loads the built libndi.so with dlopen as
// a plug-in would and acts as a sender, a receiver or a source lister. Everything it
// does is bounded in time; it reports on stdout, one line per fact.
//
//   runtime_peer send --name N [--rate R] [--channels C] [--samples S] [--frames F]
//                     [--seconds T] [--metadata-every M] [--clock 0|1]
//   runtime_peer receive --source NAME [--url URL] [--frames F] [--seconds T]
//   runtime_peer list --seconds T
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quelbar/ndi_runtime_api.h"
#include "test_signal.h"

#ifndef QUELBAR_NDI_LIBRARY
#error "QUELBAR_NDI_LIBRARY must name the built runtime"
#endif

namespace
{

using clock_type = std::chrono::steady_clock;

// Loads the runtime library, then runs one role from the command line: sending a computed test
// signal, receiving and checking it, or listing sources. The sender derives each sample from a
// running sample index, and the receiver recovers that index from the frame's timecode and
// recomputes the signal, so the two processes compare audio without sharing data. The results
// leave as text lines and an exit status, which a parent process can wait for. Options are read as
// name and value pairs into a map, with the dashes kept in the names.
std::map<std::string, std::string> parse_options(int argc, char** argv, int first)
{
    std::map<std::string, std::string> options;
    // A last name without a value is ignored, and a repeated option keeps its last value.
    for (int i = first; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    return options;
}

// Values stay text here and the callers convert them with atoi and its relatives, which turn
// non-numeric text into 0. For the sender's --frames that means no frame limit.
std::string option(const std::map<std::string, std::string>& options, const char* name, const char* fallback)
{
    const auto it = options.find(name);
    return it != options.end() ? it->second : fallback;
}

const ndi_rt_table_t* load_runtime()
{
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a stream. The library
    // is never closed, because the returned table points into it.
    void* library = dlopen(QUELBAR_NDI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::printf("ERROR dlopen %s\n", dlerror());
        return nullptr;
    }
    auto load = reinterpret_cast<ndi_rt_load_fn>(dlsym(library, NDI_RT_ENTRY_POINT_NAME));
    // A missing entry point gives a null table instead of a call through a null pointer.
    const ndi_rt_table_t* table = load != nullptr ? load() : nullptr;
    if (!ndi_rt_table_is_ours(table))
    {
        std::printf("ERROR not our runtime\n");
        return nullptr;
    }
    return table;
}

// Sends until the frame count or the deadline is reached, whichever comes first. A count of 0
// leaves only the deadline.
int run_sender(const ndi_rt_table_t& ndi, const std::map<std::string, std::string>& options)
{
    const std::string name = option(options, "--name", "peer");
    const int rate = std::atoi(option(options, "--rate", "48000").c_str());
    const int channels = std::atoi(option(options, "--channels", "2").c_str());
    const int samples = std::atoi(option(options, "--samples", "512").c_str());
    const long frames = std::atol(option(options, "--frames", "0").c_str());
    const double seconds = std::atof(option(options, "--seconds", "20").c_str());
    const int metadata_every = std::atoi(option(options, "--metadata-every", "0").c_str());
    const bool clock = option(options, "--clock", "1") == "1";

    ndi_rt_send_create_t settings{name.c_str(), nullptr, false, clock};
    ndi_rt_send_t sender = ndi.send_create(&settings);
    if (sender == nullptr)
    {
        std::printf("ERROR send_create\n");
        return 1;
    }
    const ndi_rt_source_t* source = ndi.send_get_source_name(sender);
    // A tab separates name and URL because source names can contain spaces.
    std::printf("SOURCE %s\t%s\n", source->p_ndi_name, source->p_url_address);

    // Planar layout: each channel's samples lie together. With 512 samples, channel 1 starts at
    // element 512, which is byte 2048 and equals the stride set below.
    std::vector<float> planes(size_t(channels) * size_t(samples));
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    long sent = 0;
    uint64_t sample_index = 0;
    while ((frames == 0 || sent < frames) && clock_type::now() < deadline)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                planes[size_t(c) * samples + i] = quelbar::test::signal_sample(sample_index + i, c);
        ndi_rt_audio_frame_v3_t frame{};
        frame.sample_rate = rate;
        frame.no_channels = channels;
        frame.no_samples = samples;
        // The runtime fills in the timecode, and the receiving peer computes the expected samples
        // from it. A timecode that strayed from the sample count would show up there as gaps or
        // mismatches.
        frame.timecode = NDI_RT_TIMECODE_SYNTHESIZE;
        frame.FourCC = NDI_RT_FOURCC_AUDIO_FLTP;
        frame.p_data = reinterpret_cast<uint8_t*>(planes.data());
        frame.channel_stride_in_bytes = samples * int(sizeof(float));
        ndi.send_send_audio_v3(sender, &frame);
        // sent is not yet incremented, so the text names the audio frame just sent. With an
        // interval of 4 it follows frames 0, 4, 8 and so on, the order the receiver checks.
        if (metadata_every > 0 && sent % metadata_every == 0)
        {
            std::string text = quelbar::test::frame_metadata(uint64_t(sent));
            // The length leaves out the terminating zero; the receiver compares it with strlen.
            ndi_rt_metadata_frame_t metadata{int(text.size()), NDI_RT_TIMECODE_SYNTHESIZE, text.data()};
            ndi.send_send_metadata(sender, &metadata);
        }
        sample_index += uint64_t(samples);
        ++sent;
        // With clocking off the loop sets its own pace, and this pause keeps it from flooding the
        // runtime.
        if (!clock)
            usleep(1000);
    }
    ndi.send_destroy(sender);
    std::printf("SENT %ld\n", sent);
    return 0;
}

// Exit status 2 means the source was not found, 3 that no receiver could be created, and 4 that
// the stream was short or wrong. One deadline covers search and capture together, so a slow
// discovery leaves less time for audio.
int run_receiver(const ndi_rt_table_t& ndi, const std::map<std::string, std::string>& options)
{
    const std::string name = option(options, "--source", "");
    const std::string url = option(options, "--url", "");
    const long wanted = std::atol(option(options, "--frames", "100").c_str());
    const double seconds = std::atof(option(options, "--seconds", "15").c_str());
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);

    // Find the source by name the way the plug-ins do, then connect with what was found.
    std::string found_url = url;
    // A given URL skips discovery altogether, even when a name is given too.
    if (!name.empty() && url.empty())
    {
        ndi_rt_find_create_t find_settings{true, nullptr, nullptr};
        ndi_rt_find_t finder = ndi.find_create_v2(&find_settings);
        while (found_url.empty() && clock_type::now() < deadline)
        {
            // The result is ignored on purpose: the list is read after each wait, so a source
            // already known is found even if nothing changed in those 200 ms.
            ndi.find_wait_for_sources(finder, 200);
            uint32_t count = 0;
            const ndi_rt_source_t* sources = ndi.find_get_current_sources(finder, &count);
            for (uint32_t i = 0; i < count; ++i)
                if (name == sources[i].p_ndi_name)
                    found_url = sources[i].p_url_address;
        }
        ndi.find_destroy(finder);
        if (found_url.empty())
        {
            std::printf("ERROR source not found\n");
            return 2;
        }
        std::printf("FOUND %s\t%s\n", name.c_str(), found_url.c_str());
    }
    std::fflush(stdout);

    ndi_rt_recv_create_v3_t settings{{name.empty() ? nullptr : name.c_str(), found_url.c_str()},
                                     NDI_RT_COLOR_FORMAT_FASTEST,
                                     NDI_RT_BANDWIDTH_AUDIO_ONLY,
                                     false,
                                     "Halvorsonic NDI Receiver"};
    ndi_rt_recv_t receiver = ndi.recv_create_v3(&settings);
    if (receiver == nullptr)
    {
        std::printf("ERROR recv_create_v3\n");
        return 3;
    }
    long audio = 0, gaps = 0, mismatches = 0, metadata = 0, order_errors = 0;
    // -1 means none seen yet, as frame 0 is a valid index.
    long long first_frame = -1, last_frame = -1, last_metadata = -1;
    int rate = 0, channels = 0;
    // Only audio counts towards the target; metadata alone would keep the loop going until the
    // deadline.
    while (audio < wanted && clock_type::now() < deadline)
    {
        ndi_rt_audio_frame_v3_t frame{};
        ndi_rt_metadata_frame_t text{};
        const auto type = ndi.recv_capture_v3(receiver, nullptr, &frame, &text, 200);
        if (type == ndi_rt_frame_type_audio)
        {
            rate = frame.sample_rate;
            channels = frame.no_channels;
            const uint64_t start = quelbar::test::sample_index_from_timecode(frame.timecode, frame.sample_rate);
            // Turns the start sample into a frame number: sample 5120 with 512 samples per frame
            // is frame 10. This holds only while the frame size stays constant. An empty frame
            // gives 0 and avoids dividing by zero.
            const long long index = frame.no_samples > 0 ? (long long)(start / uint64_t(frame.no_samples)) : 0;
            // The first frame may have any number, since a receiver can join a running stream.
            if (first_frame < 0)
                first_frame = index;
            else if (index != last_frame + 1)
                ++gaps;
            last_frame = index;
            if (frame.FourCC != NDI_RT_FOURCC_AUDIO_FLTP || frame.channel_stride_in_bytes != frame.no_samples * 4)
                ++mismatches;
            for (int c = 0; c < frame.no_channels; ++c)
            {
                const float* plane =
                    reinterpret_cast<const float*>(frame.p_data + size_t(c) * frame.channel_stride_in_bytes);
                for (int i = 0; i < frame.no_samples; ++i)
                    if (plane[i] != quelbar::test::signal_sample(start + uint64_t(i), c))
                    {
                        ++mismatches;
                        break;
                    }
            }
            ++audio;
            // Freed only after the samples have been compared, because frame.p_data is read until
            // then.
            ndi.recv_free_audio_v3(receiver, &frame);
        }
        else if (type == ndi_rt_frame_type_metadata)
        {
            // Stays -1 when the text does not match the pattern, which then counts as an order
            // error once audio has been seen.
            long long index = -1;
            std::sscanf(text.p_data, "<quelbar_test frame=\"%lld\"/>", &index);
            // Metadata for frame k follows audio frame k and comes before k+1.
            if (last_frame >= 0 && (index != last_frame || index <= last_metadata))
                ++order_errors;
            if (text.length != int(std::strlen(text.p_data)))
                ++order_errors;
            last_metadata = index;
            ++metadata;
            ndi.recv_free_metadata(receiver, &text);
        }
    }
    ndi.recv_destroy(receiver);
    std::printf("RESULT audio=%ld first=%lld last=%lld gaps=%ld mismatches=%ld metadata=%ld order_errors=%ld "
                "rate=%d channels=%d\n",
                audio, first_frame, last_frame, gaps, mismatches, metadata, order_errors, rate, channels);
    // Success needs the full number of frames as well as zero errors, so a stream that stops early
    // fails even if what arrived was perfect.
    return audio >= wanted && gaps == 0 && mismatches == 0 && order_errors == 0 ? 0 : 4;
}

// Prints the whole list again each time the wait reports success, so the last LIST line is the
// most recent state.
int run_lister(const ndi_rt_table_t& ndi, const std::map<std::string, std::string>& options)
{
    const double seconds = std::atof(option(options, "--seconds", "5").c_str());
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    ndi_rt_find_create_t settings{true, nullptr, nullptr};
    ndi_rt_find_t finder = ndi.find_create_v2(&settings);
    while (clock_type::now() < deadline)
    {
        // A quiet interval prints nothing, and the short wait lets the deadline be checked about
        // every 100 ms.
        if (!ndi.find_wait_for_sources(finder, 100))
            continue;
        uint32_t count = 0;
        const ndi_rt_source_t* sources = ndi.find_get_current_sources(finder, &count);
        std::string line = "LIST";
        for (uint32_t i = 0; i < count; ++i)
            line += std::string(" ") + sources[i].p_ndi_name + "|" + sources[i].p_url_address;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    ndi.find_destroy(finder);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A pipe would make stdout fully buffered, and a parent waiting for a line would see it only
    // when the buffer filled or the process ended. It has to come before any output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: runtime_peer send|receive|list [--option value]...\n");
        return 64;
    }
    const ndi_rt_table_t* ndi = load_runtime();
    if (ndi == nullptr || !ndi->initialize())
        return 1;
    const auto options = parse_options(argc, argv, 2);
    // Stays 64, the same status as for missing arguments, when the command is not one of the
    // three.
    int status = 64;
    if (std::strcmp(argv[1], "send") == 0)
        status = run_sender(*ndi, options);
    else if (std::strcmp(argv[1], "receive") == 0)
        status = run_receiver(*ndi, options);
    else if (std::strcmp(argv[1], "list") == 0)
        status = run_lister(*ndi, options);
    // By now the chosen role has destroyed the handles it created, so the runtime is shut down
    // last.
    ndi->destroy();
    return status;
}
