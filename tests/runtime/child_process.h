// Runs a helper process for a test with its stdout on a pipe; every wait is bounded
// and the destructor kills what is still running, so a failing test never leaves
// processes behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quelbar::test {

class child_process_t {
public:
    child_process_t() = default;
    ~child_process_t();
    child_process_t(const child_process_t&) = delete;
    child_process_t& operator=(const child_process_t&) = delete;

    // `environment` entries ("NAME=value") are added to this process's environment.
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
    // The next stdout line, or nothing after `timeout` / at end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The first line starting with `prefix` (other lines are kept in output()).
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);
    // Exit status, or -1 when it did not exit in time (it is then killed).
    int wait(std::chrono::milliseconds timeout);
    void signal(int signal_number);
    pid_t pid() const { return m_pid; }
    const std::vector<std::string>& output() const { return m_lines; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
    bool m_reaped = false;
};

} // namespace quelbar::test
