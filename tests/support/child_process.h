#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Runs a program to its end (or kills it at the deadline) and keeps what it printed.
struct process_result_t
{
    int exit_code = -1;      // -1 when killed by a signal or at the deadline
    bool timed_out = false;
    std::string out;
    std::string err;
};

process_result_t run_child_process(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment = {},
                                   std::chrono::milliseconds deadline = std::chrono::seconds(60));
