/*
 * Forks and executes a program, hands out its output line by line against deadlines and collects
 * its exit status. Bytes not yet split wait in m_pending; read_line() moves finished lines to
 * m_lines, and the other waits are built on it. m_stdout turns -1 at end of output, and m_reaped
 * prevents signals to a pid the system may have reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace quelbar::test {

child_process_t::~child_process_t()
{
    // The pid check matters: kill() with -1 would signal every process it may reach.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_stdout >= 0)
        ::close(m_stdout);
}

bool child_process_t::start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of other programs started meanwhile, which would delay
    // end of output. The dup2() copy on stdout lacks the flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Matching is by name: an extra "A=2" displaces an inherited "A=1".
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : environment)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), environment.begin(), environment.end());
    // Built before the fork, because in a multithreaded process the child may call only
    // async-signal-safe functions until exec, which excludes allocation. The pointers refer into
    // arguments and env_strings.
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_strings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve() fails. start() still returns true, and the failure shows as
        // exit status 127; _exit() skips the parent's exit handlers and stdio buffers.
        _exit(127);
    }
    ::close(pipe_fds[1]);
    m_stdout = pipe_fds[0];
    return true;
}

std::optional<std::string> child_process_t::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines come before the deadline check, so even a zero timeout delivers them.
        if (const auto newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            m_lines.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_stdout < 0)
            return std::nullopt;
        pollfd p{m_stdout, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
        if (got <= 0) {
            ::close(m_stdout);
            m_stdout = -1;
            continue;
        }
        // A read may bring part of a line or several: "ab", a newline and "cd" give "ab" now and
        // leave "cd" pending.
        m_pending.append(buffer, size_t(got));
    }
}

std::optional<std::string> child_process_t::wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout)
{
    // One deadline spans all lines, so a talkative child cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto line = read_line(left);
        if (!line)
            return std::nullopt;
        if (line->rfind(prefix, 0) == 0)
            return line;
    }
    return std::nullopt;
}

int child_process_t::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        // Keep the pipe drained so the child never blocks on a full stdout.
        if (!read_line(std::chrono::milliseconds(20)) && m_stdout < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            while (read_line(std::chrono::milliseconds(0))) {
            }
            // Death by a signal maps as in a shell: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_reaped = true;
            return -1;
        }
    }
}

void child_process_t::signal(int signal_number)
{
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, signal_number);
}

} // namespace quelbar::test
