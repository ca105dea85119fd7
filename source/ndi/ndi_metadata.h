#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The rename announcement a transmitter sends on its old sender before replacing it:
// "<json>" + Base64 of {"ndi_receiver_channels": n, "ndi_receiver_name": full name} + "</json>".

// Longer texts are refused unread: they come from the network.
inline constexpr int k_max_metadata_length = 64 * 1024;

// The old full name with the first "(old name)" replaced by "(new name)"; unchanged when
// it does not occur.
std::string renamed_full_name(const std::string& old_full_name, const std::string& old_name,
                              const std::string& new_name);

nlohmann::json make_rename_object(const std::string& new_full_name, uint32_t channels);

// Compact JSON with sorted keys, Base64, wrapped in the tags. Throws nlohmann::json's
// type_error for text that is not UTF-8; the sender catches and logs it.
std::string metadata_message_text(const nlohmann::json& object);

// The whole announcement for a sender's new full name and channel count.
std::string rename_message_text(const std::string& new_full_name, uint32_t channels);

struct ndi_rename_t
{
    std::string new_name;
    int32_t channels = 0;
};

// Reads a received metadata text of `length` bytes. A rename is returned only for a JSON
// object with a non-empty "ndi_receiver_name"; channels default to `current_channels`.
// Anything undecodable or of the wrong type is logged as the receiving thread's error and
// gives nothing; a null text or a length below 1 gives nothing.
std::optional<ndi_rename_t> read_metadata_message(const char* text, int length, int32_t current_channels);
