#include "quelbar/host_command.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
void print_usage()
{
    std::puts("usage: quelbar <command> [arguments]\n"
              "\n"
              "commands:\n"
              "  host     load a built plug-in headless: report on it or run audio through it\n"
              "\n"
              "'quelbar <command> --help' tells more.");
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        print_usage();
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "host")
        return run_host_command(args);
    std::fprintf(stderr, "quelbar: unknown command '%s'\n", command.c_str());
    print_usage();
    return 2;
}
