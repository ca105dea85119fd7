#pragma once

#include "quelbar/test_signal.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// quelbar host run: a built plug-in processing a test signal, as fast as possible or
// at the pace of a real audio device.
struct host_run_options_t
{
    std::string bundle;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    double seconds = 1.0;
    test_signal_spec_t signal;
    std::map<std::string, float> parameters;
    std::string state_in;
    std::string state_out;
    std::string name;       // "dev_name" of the saved state, set before running
    std::string output_wav; // the plug-in's output, recorded
    bool realtime = false;
    // The simulated audio device's clock against this machine's, in ppm (positive: the
    // device asks for blocks that much faster).
    double clock_ppm = 0;
    // The audio device stops calling the plug-in for `seconds` once `at` seconds of audio
    // have been processed, then goes on at its pace without catching up: an xrun (a pause
    // of one block) or a host that stopped calling for a while.
    struct pause_t
    {
        double at = 0;
        double seconds = 0;
    };
    std::vector<pause_t> pauses; // in the order of `at`
};

extern const char* const k_host_run_usage;

// args[0] is "run". Throws usage_error_t for bad arguments.
host_run_options_t parse_host_run_options(const std::vector<std::string>& args);
// Throws std::runtime_error when the plug-in cannot be loaded or refuses the set-up.
nlohmann::json host_run(const host_run_options_t& options);
