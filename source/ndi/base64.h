#pragma once

#include <string>
#include <string_view>

// The system's own Base64 (standard alphabet, "=" padding), used for the metadata message.

// Encodes bytes to text padded with "=" to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Decodes in groups of four characters and stops at the first "=" or at the first
// character outside the alphabet. A final partial group of two or three characters
// gives one or two bytes; a single leftover character gives nothing. Never fails.
std::string base64_decode(std::string_view text);
