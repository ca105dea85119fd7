#include "quelbar/command_line.h"

#include <cmath>
#include <cstdio>

const std::string& argument_reader_t::next()
{
    // Past the end, at() throws std::out_of_range, which run_command reports as exit code 1
    // without the usage text, so test done() first.
    return m_args.at(m_index++);
}

const std::string& argument_reader_t::value_of(const std::string& option)
{
    if (done())
        throw usage_error_t(option + " expects a value");
    return next();
}

double argument_reader_t::number_of(const std::string& option, double low, double high)
{
    const double value = parse_number(option, value_of(option));
    // Both bounds are allowed values. NaN would pass this test, but parse_number has already
    // refused it.
    if (value < low || value > high)
    {
        char range[96];
        std::snprintf(range, sizeof range, " must be between %g and %g, got %g", low, high, value);
        throw usage_error_t(option + range);
    }
    return value;
}

int argument_reader_t::integer_of(const std::string& option, int low, int high)
{
    const double value = number_of(option, low, high);
    if (value != std::floor(value))
        throw usage_error_t(option + " expects a whole number");
    return static_cast<int>(value);
}

double parse_number(const std::string& option, const std::string& text)
{
    try
    {
        size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value))
            return value;
    }
    catch (const std::exception&)
    {}
    throw usage_error_t(option + " expects a number, got '" + text + "'");
}

int run_command(const std::string& name, const char* usage, const std::vector<std::string>& args, bool needs_arguments,
                const std::function<int(const std::vector<std::string>&)>& body)
{
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usage, stdout);
            return k_exit_ok;
        }
    if (needs_arguments && args.empty())
    {
        std::fputs(usage, stderr);
        return k_exit_bad_arguments;
    }
    try
    {
        return body(args);
    }
    catch (const usage_error_t& e)
    {
        std::fprintf(stderr, "quelbar %s: %s\n\n%s", name.c_str(), e.what(), usage);
        return k_exit_bad_arguments;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quelbar %s: %s\n", name.c_str(), e.what());
        return k_exit_failure;
    }
}
