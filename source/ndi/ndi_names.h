#pragma once

#include "ndi/kv_ndi_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the plug-ins name, compare and find NDI streams. A sender named Bass on machine
// STUDIO is listed on the network under the full name "STUDIO (Bass)".

// The text-to-int conversion of the naming rules: leading white space and a sign, then
// decimal digits up to the first other character. Nothing when no digit follows or the
// value does not fit a signed 32-bit int.
std::optional<int32_t> leading_int32(std::string_view text);

// "Bass" -> "Bass 1", "Bass 9" -> "Bass 10", "Bass 3b" -> "Bass 4"; a last word that is
// not a number gets " 1" appended to the whole name.
void increment_last_number(std::string& name);

// Natural order of full NDI names: "STUDIO (Bass 2)" before "STUDIO (Bass 10)", "STUDIO
// (Bass)" before "STUDIO (Drums)". A strict weak ordering, safe for std::sort.
bool compare_ndi_names(std::string a, std::string b);

// The receiver's choice: "None" chooses nothing, an empty selection the first source, any
// other the first source (in map order) whose full name contains it.
const kv_ndi_source_t* select_ndi_source(const kv_ndi_source_map_t& sources, const std::string& selection);

// Whether a sender name is taken: by a discovered full name containing "(name)", or else by
// a sender of another processor instance that registered it but is not discovered yet.
bool is_ndi_name_taken(const std::vector<std::string>& discovered_full_names,
                       const std::map<std::string, std::string>& waiting_list, const std::string& name,
                       const std::string& instance_id);
