#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program to its end (or kills it at the deadline) and keeps what it printed.
struct process_result_t
{
    int exit_code = -1; // -1 when killed by a signal or at the deadline
    bool timed_out = false;
    std::string out;
    std::string err;
};

process_result_t run_child_process(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment = {},
                                   std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A program running beside the test, killed when this goes out of scope. What it
// prints goes to a file that can be read at any time.
class background_process_t
{
public:
    background_process_t(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});
    ~background_process_t();
    background_process_t(const background_process_t&) = delete;
    background_process_t& operator=(const background_process_t&) = delete;

    int pid() const { return m_pid; }
    std::string output() const;
    // The first whole line of the output that starts with `prefix`, or nothing when none
    // has come by the deadline.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds deadline) const;
    // Sends the signal and waits for the process to end.
    void kill_with(int signal);
    // Waits for the process to end by itself: its exit code (128 + the signal when a
    // signal ended it), or nothing when it still runs at the deadline.
    std::optional<int> wait_for_exit(std::chrono::milliseconds deadline);

private:
    int m_pid = -1;
    std::string m_output_path;
};
