#pragma once

// What distinguishes the three plug-in editions outside the processor code: their
// folders, log-file stems and the texts shown to the user.
namespace shared
{
enum class log_cleanup_rule_e
{
    receiver,   // whole-name match of "quelbar-receiver.*"
    transmitter // every name that begins with "quelbar-transmitter"
};

struct edition_t
{
    const char* product_name; // shown to hosts and in titles
    const char* folder_name;  // per-user data and log folder name
    const char* log_stem;     // first part of the log-file name
    log_cleanup_rule_e cleanup_rule;
    const char* error_title; // title of the runtime status box
};

// The vendor prefix of the per-user folders.
inline constexpr const char* k_vendor_id = "com.quelbar";

inline constexpr edition_t k_receiver_edition{"QUELBAR Receiver", "com.quelbar.quelbar-plugin", "quelbar-receiver.",
                                              log_cleanup_rule_e::receiver, "QUELBAR Receiver error"};

inline constexpr edition_t k_transmitter_edition{"QUELBAR Transmitter", "com.quelbar.quelbar-plugin",
                                                 "quelbar-transmitter", log_cleanup_rule_e::transmitter,
                                                 "QUELBAR Transmitter error"};

inline constexpr edition_t k_transmitter_lite_edition{"QUELBAR Transmitter Lite", "com.quelbar.quelbar-plugin-lite",
                                                      "quelbar-transmitter-lite", log_cleanup_rule_e::transmitter,
                                                      "QUELBAR Transmitter error"};
} // namespace shared
