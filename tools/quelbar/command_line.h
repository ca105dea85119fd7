#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The conventions every quelbar command shares: exit codes, "--help", and the way
// options with values are read.

inline constexpr int k_exit_ok = 0;
inline constexpr int k_exit_failure = 1; // the command ran and did not get what it needed
inline constexpr int k_exit_bad_arguments = 2;

// A mistake in the command line: reported with the command's usage, exit code 2.
struct usage_error_t : std::invalid_argument
{
    using std::invalid_argument::invalid_argument;
};

// Walks the arguments of one command. Options are "--name value" or "--flag";
// anything else is positional.
class argument_reader_t
{
public:
    explicit argument_reader_t(const std::vector<std::string>& args) : m_args(args) {}

    bool done() const { return m_index >= m_args.size(); }
    // The next argument, consumed.
    const std::string& next();
    // The value that follows the option just read; a usage error when there is none.
    const std::string& value_of(const std::string& option);
    double number_of(const std::string& option, double low, double high);
    int integer_of(const std::string& option, int low, int high);

private:
    const std::vector<std::string>& m_args;
    size_t m_index = 0;
};

// The whole text as a finite number, or a usage error naming the option.
double parse_number(const std::string& option, const std::string& text);

// Runs one command: prints its usage for "--help" (exit 0) or no arguments when it
// needs some (exit 2), turns usage errors into exit 2 and other failures into exit 1,
// each with a one-line message on standard error.
int run_command(const std::string& name, const char* usage, const std::vector<std::string>& args, bool needs_arguments,
                const std::function<int(const std::vector<std::string>&)>& body);
