#include "ndi/ndi_names.h"

#include <limits>

namespace
{
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t digits_end(const std::string& s, size_t from)
{
    while (from < s.size() && is_digit(s[from]))
        ++from;
    return from;
}

// Compares two runs of digits by value, then the one with fewer leading zeros first, so
// that different texts never count as equal; no run is too long to compare.
int compare_digit_runs(std::string_view a, std::string_view b)
{
    // For a run of zeros find_first_not_of gives npos; the min turns that into the run's size, so
    // substr yields an empty value instead of throwing.
    const std::string_view value_a = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view value_b = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer run is the larger number, so "10" beats "9" with no
    // conversion that could overflow.
    if (value_a.size() != value_b.size())
        return value_a.size() < value_b.size() ? -1 : 1;
    if (const int order = value_a.compare(value_b); order != 0)
        return order;
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Digit runs compare by value, every other byte by its code: a total order of texts.
bool natural_less(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (is_digit(a[i]) && is_digit(b[j]))
        {
            const size_t end_a = digits_end(a, i);
            const size_t end_b = digits_end(b, j);
            const int order =
                compare_digit_runs(std::string_view(a).substr(i, end_a - i), std::string_view(b).substr(j, end_b - j));
            if (order != 0)
                return order < 0;
            i = end_a;
            j = end_b;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return i == a.size() && j < b.size();
}
} // namespace

std::optional<int32_t> leading_int32(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t first_digit = i;
    int64_t value = 0;
    // The limit is 2147483648, the magnitude of the smallest int32. Saturating at one more,
    // 2147483649, fails the range check with either sign, and the product by ten stays far inside
    // 64 bits.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && is_digit(text[i]); ++i)
        value = std::min(value * 10 + (text[i] - '0'), limit + 1); // saturates: stays out of range
    if (i == first_digit)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

void increment_last_number(std::string& name)
{
    const size_t last_space = name.rfind(' ');
    if (last_space == std::string::npos)
    {
        name += " 1";
        return;
    }
    // A name ending in a space leaves an empty last word, which holds no number and so takes the "
    // 1" branch.
    const std::optional<int32_t> number = leading_int32(std::string_view(name).substr(last_space + 1));
    if (!number)
    {
        name += " 1";
        return;
    }
    // Adding in 64 bits keeps "Bass 2147483647" from overflowing: it becomes "Bass 2147483648".
    // That no longer fits leading_int32, so another call gives "Bass 2147483648 1".
    name = name.substr(0, last_space + 1) + std::to_string(int64_t{*number} + 1);
}

bool compare_ndi_names(std::string a, std::string b)
{
    // The closing parenthesis would otherwise sort "Bass 1)" before "Bass)".
    if (!a.empty())
        a.pop_back();
    if (!b.empty())
        b.pop_back();
    return natural_less(a, b);
}

const kv_ndi_source_t* select_ndi_source(const kv_ndi_source_map_t& sources, const std::string& selection)
{
    if (selection == "None")
        return nullptr;
    for (const auto& [full_name, source] : sources)
        if (selection.empty() || full_name.find(selection) != std::string::npos)
            return &source;
    return nullptr;
}

bool is_ndi_name_taken(const std::vector<std::string>& discovered_full_names,
                       const std::map<std::string, std::string>& waiting_list, const std::string& name,
                       const std::string& instance_id)
{
    // The parentheses make the whole sender name match: "Bass" is not found in "STUDIO (Bass 2)".
    const std::string listed = "(" + name + ")";
    for (const std::string& full_name : discovered_full_names)
        if (full_name.find(listed) != std::string::npos)
            return true;
    // An instance's own registration does not block it, so it can keep its name.
    const auto registered = waiting_list.find(name);
    return registered != waiting_list.end() && registered->second != instance_id;
}
