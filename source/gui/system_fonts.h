#pragma once

#include <string>
#include <vector>

// The font family names the system can render by name, sorted and without duplicates.
std::vector<std::string> system_font_families();

// Shows the "Font error" message once for every typeface among `required` that `families`
// (sorted) lacks; returns how many different ones were missing.
int report_missing_typefaces(const std::vector<std::string>& required, const std::vector<std::string>& families);
