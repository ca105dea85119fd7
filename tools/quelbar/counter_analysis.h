#pragma once

#include <nlohmann/json.hpp>

#include <string>

// quelbar analyze --counter: a recording of the counter signal checked sample by
// sample, read block by block so that long recordings need little memory.

// The figures as JSON ("intact" true when nothing was lost, repeated, altered or
// dropped); `stream`, when not empty, is a 'quelbar receive --json' report on the same
// stream and adds the network's count. With the reports of 'quelbar host run' at both
// ends (`sender`, `receiver`, when not empty) it adds the latency through time: at the
// signal's start and after each place it jumps, from the sending host's making of a
// sample to the receiving host's playing of it, both hosts' pauses taken into account.
// Throws std::runtime_error for a missing file.
nlohmann::json analyze_counter_recording(const std::string& wav, const nlohmann::json& stream,
                                         const nlohmann::json& sender = {}, const nlohmann::json& receiver = {});
void print_counter_report(const nlohmann::json& report);

// Puts a 'quelbar receive --json' report (when not empty) into an analysis as "stream";
// false when it shows the network lost samples or carried no frame at all.
bool add_stream_report(nlohmann::json& report, const nlohmann::json& stream);
