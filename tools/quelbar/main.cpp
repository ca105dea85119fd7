#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/ndi_runtime_api.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
void print_usage(FILE* out)
{
    std::fputs("usage: quelbar <command> [arguments]\n"
               "\n"
               "commands:\n"
               "  list      the audio sources on the network, with their format\n"
               "  send      publish a test tone, noise or a WAV file as a named source\n"
               "  receive   receive a source into a WAV file and/or live levels, counting losses\n"
               "  host      load a built plug-in headless: report on it or run audio through it\n"
               "  network   the network settings (machines on other subnets) and a check of why a\n"
               "            source is missing\n"
               "  analyze   check a recording of the gated test tone (the demo's report) or of the\n"
               "            counter signal, sample by sample (the soak test's report)\n"
               "\n"
               "'quelbar <command> --help' tells more. Exit codes: 0 ok, 1 the command could not\n"
               "do its work (no runtime, no such source, no audio), 2 bad arguments.\n"
               "The network runtime is loaded from $QUELBAR_NDI_RUNTIME_DIR, else " NDI_RT_DEFAULT_DIR ".\n",
               out);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
    {
        print_usage(stderr);
        return k_exit_bad_arguments;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        print_usage(stdout);
        return k_exit_ok;
    }
    const std::map<std::string, int (*)(const std::vector<std::string>&)> commands{
        {"list", run_list_command}, {"send", run_send_command},       {"receive", run_receive_command},
        {"host", run_host_command}, {"analyze", run_analyze_command}, {"network", run_network_command}};
    const auto command = commands.find(args[0]);
    if (command == commands.end())
    {
        std::fprintf(stderr, "quelbar: unknown command '%s'\n\n", args[0].c_str());
        print_usage(stderr);
        return k_exit_bad_arguments;
    }
    args.erase(args.begin());
    return command->second(args);
}
