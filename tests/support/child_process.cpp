#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// In the forked child: route its output, set its environment, become the program.
[[noreturn]] void exec_in_child(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& environment, int out_fd, int err_fd)
{
    // The copies made by dup2 do not carry the close-on-exec flag, so they outlive execv while the
    // pipe ends themselves are closed by it.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // No search through PATH takes place, so the first argument must be a path to the program.
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
}
} // namespace

process_result_t run_child_process(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds deadline)
{
    process_result_t result;
    int out_pipe[2], err_pipe[2];
    if (argv.empty() || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;

    const pid_t pid = fork();
    if (pid == 0)
        exec_in_child(argv, environment, out_pipe[1], err_pipe[1]);
    // While the parent holds a write end, its read end never reports end of file and the loop
    // would last until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);

    const auto end = std::chrono::steady_clock::now() + deadline;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0)
    {
        // Rounded down to whole milliseconds, so 0.6 ms left already counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i)
        {
            // A closed and drained pipe may report POLLHUP alone; without that test its end would
            // never be read and the loop would spin.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<size_t>(n));
            else
            {
                close(fds[i].fd);
                // poll ignores a negative descriptor, and the clean-up after the loop skips it
                // too.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exits with 3 gives 3; once the deadline has struck, the code stays -1 even if
    // the child managed to exit by itself.
    if (!result.timed_out && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

background_process_t::background_process_t(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& environment)
{
    // A writable array, because mkstemp replaces the X characters in place; the path is therefore
    // copied only afterwards.
    char path[] = "/tmp/quelbar-process-XXXXXX";
    const int fd = mkstemp(path);
    m_output_path = path;
    m_pid = fork();
    if (m_pid == 0)
        exec_in_child(argv, environment, fd, fd);
    close(fd);
}

background_process_t::~background_process_t()
{
    kill_with(SIGKILL);
    unlink(m_output_path.c_str());
}

void background_process_t::kill_with(int signal)
{
    // To kill, 0 or -1 means a whole group of processes, not one child.
    if (m_pid <= 0)
        return;
    kill(m_pid, signal);
    int status = 0;
    // Blocks without a limit, so the signal has to be one that ends the program.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::optional<int> background_process_t::wait_for_exit(std::chrono::milliseconds deadline)
{
    if (m_pid <= 0)
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0)
    {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1; // reaped (or not ours to wait for): nothing left to kill
    if (reaped > 0 && WIFSIGNALED(status))
        return 128 + WTERMSIG(status); // as a shell tells a process a signal ended
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string background_process_t::output() const
{
    std::string text;
    // A descriptor of its own starts at offset 0 and leaves the child's write position alone.
    const int fd = open(m_output_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::optional<std::string> background_process_t::wait_for_line(const std::string& prefix,
                                                               std::chrono::milliseconds deadline) const
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;)
    {
        // Only lines the program has finished: a prefix may arrive before its values.
        const std::string text = output();
        // With the prefix "port", the text "a\nport 5\npo" is checked at 0 and 2 and gives "port
        // 5" without its newline; the unfinished "po" is not looked at.
        for (size_t start = 0, newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1)
            if (text.compare(start, prefix.size(), prefix) == 0)
                return text.substr(start, newline - start);
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
