// quelbar list: the sources on the network, with the format probed on each.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/network_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace
{
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// Printed by run_command, which is handed this text along with the arguments. The defaults it
// states, 10 and 3 seconds, are filled in by parse_options, so the two have to be changed
// together.
constexpr const char* k_usage =
    "usage: quelbar list [--once] [--seconds S] [--json]\n"
    "\n"
    "Lists the audio sources on the network with the format found on each: channels,\n"
    "sample rate and frame size (samples per network frame). A source that sends no\n"
    "audio is listed with 0 channels. Without --once the list is printed again each time\n"
    "it changes, until --seconds have passed.\n"
    "\n"
    "  --once       print the list once, as soon as discovery has reported (or --seconds\n"
    "               have passed with nothing found), then stop\n"
    "  --seconds S  how long to watch (10; with --once how long to wait at most: 3)\n"
    "  --json       one JSON array per listing, on one line\n"
    "\n"
    "Exit code 0 also when no source is found; 1 when the network runtime cannot be loaded.\n";

// Late answers to discovery's first queries still count as the first listing.
constexpr auto k_settle_time = std::chrono::milliseconds(700);

// A negative `seconds` means that --seconds was not given. The parser accepts values from 0 up, so
// no argument can produce it.
struct list_options_t
{
    bool once = false;
    bool json = false;
    double seconds = -1;
};

list_options_t parse_options(const std::vector<std::string>& args)
{
    list_options_t options;
    argument_reader_t reader(args);
    while (!reader.done())
    {
        const std::string& arg = reader.next();
        if (arg == "--once")
            options.once = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--seconds")
            options.seconds = reader.number_of(arg, 0, 86400);
        else
            throw usage_error_t("unknown argument '" + arg + "'");
    }
    if (options.seconds < 0)
        options.seconds = options.once ? 3 : 10;
    return options;
}

void print_sources(const kv_ndi_source_map_t& sources, bool as_json)
{
    if (as_json)
    {
        json list = json::array();
        for (const auto& [name, s] : sources)
            list.push_back({{"name", name},
                            {"url", s.source.url_address},
                            {"channels", s.channels},
                            {"sample_rate", s.sample_rate},
                            {"frame_size", s.buffer_size}});
        std::printf("%s\n", list.dump().c_str());
    }
    else if (sources.empty())
        std::printf("no sources\n");
    else
    {
        std::printf("%-40s %8s %11s %10s  %s\n", "SOURCE", "CHANNELS", "SAMPLE RATE", "FRAME SIZE", "ADDRESS");
        for (const auto& [name, s] : sources)
            std::printf("%-40s %8u %11u %10u  %s\n", name.c_str(), s.channels, s.sample_rate, s.buffer_size,
                        s.source.url_address.c_str());
    }
    std::fflush(stdout);
}

int list(const list_options_t& options)
{
    auto client = network_client_t::open();
    const auto end = clock_type::now() +
                     std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(options.seconds));
    if (options.once)
    {
        if (client->wait_for_report(0, end))
            client->wait_for_report(client->reports(), std::min(end, clock_type::now() + k_settle_time));
        print_sources(client->sources(), options.json);
        if (client->reports() == 0 && !options.json)
            std::fprintf(stderr, "quelbar list: nothing found within %g s\n", options.seconds);
        return k_exit_ok;
    }
    uint64_t seen = 0;
    bool printed = false;
    while (client->wait_for_report(seen, end))
    {
        seen = client->reports();
        print_sources(client->sources(), options.json);
        printed = true;
    }
    if (!printed)
        print_sources({}, options.json);
    return k_exit_ok;
}
} // namespace

// Parsing happens inside the callback, so an exception from parse_options passes through
// run_command just as one from list does.
int run_list_command(const std::vector<std::string>& args)
{
    return run_command("list", k_usage, args, false, [](const auto& a) { return list(parse_options(a)); });
}
