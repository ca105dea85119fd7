#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The saved state of both plug-ins: an 8-byte little-endian length, then compact JSON
// with sorted keys.
void write_saved_state(const nlohmann::json& state, juce::MemoryBlock& block);

// The JSON text of a saved state, or none when its length is implausible (reported on
// standard error). Only the bytes that are there are taken, and a zero byte ends the text.
std::optional<std::string> read_saved_state_text(const void* data, int size);

// Reads one value of a restored state; each throws the JSON library's type error on a
// value of the wrong type. Missing keys return none.
std::optional<bool> saved_bool(const nlohmann::json& state, const char* key);
std::optional<std::string> saved_string(const nlohmann::json& state, const char* key);
std::optional<double> saved_number(const nlohmann::json& state, const char* key, bool accept_boolean);

// Logs a failed restore at error level, area 0x10.
void log_restore_error(const std::exception& e);
