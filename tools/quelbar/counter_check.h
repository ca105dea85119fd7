#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Checks a recording of the counter signal (counter_signal.h) sample by sample: after
// the leading silence (a receiver plays zeros until it has connected and buffered),
// every sample of every channel must continue the sequence exactly, up to the trailing
// silence. All counts are in samples per channel (frames of all channels).
struct counter_check_result_t
{
    int channels = 0;
    uint64_t leading_silence = 0;  // before the first sample of the signal
    uint64_t trailing_silence = 0; // after the last one
    uint64_t verified = 0;         // new samples, every channel exact
    uint64_t lost = 0;             // indexes the sequence skipped
    uint64_t repeated = 0;         // samples played again
    uint64_t altered = 0;          // samples with a channel off the sequence
    uint64_t jumps = 0;            // places where the sequence did not continue
    uint64_t dropouts = 0;         // runs of silence between the first and last sample
    uint64_t dropout_samples = 0;  // their length in all
    int64_t first_fault = -1;      // where the first fault begins, in samples from the start
    int64_t last_fault = -1;       // where the last one begins
    // Where the signal starts and every place it jumps: the recording's position and the
    // sample's index there (counted on past the counter's period), so that the latency
    // through time follows. At most k_most_offsets; later ones are only counted.
    struct offset_t
    {
        int64_t position = 0;
        int64_t index = 0;
    };
    static constexpr size_t k_most_offsets = 1000;
    std::vector<offset_t> offsets;
    uint64_t offsets_left_out = 0;
    // What a listener hears as one click: faults that follow each other without a correct
    // sample between them (a dropout that ends in a jump is one). Where each begins and
    // ends, at most k_most_offsets of them; later ones are only counted.
    struct click_t
    {
        int64_t first = 0;
        int64_t last = 0;
    };
    uint64_t clicks = 0;
    std::vector<click_t> click_list;

    bool intact() const { return verified > 0 && lost == 0 && repeated == 0 && altered == 0 && dropouts == 0; }
};

// Fed block after block, so hours of recording need no more memory than a block.
class counter_check_t
{
public:
    explicit counter_check_t(int channels);

    // `data`: one pointer per channel to `samples` values.
    void add(const float* const* data, int64_t samples);
    counter_check_result_t result() const;

private:
    void add_frame(const float* const* data, int64_t i);
    bool frame_at(const float* const* data, int64_t i, uint32_t& index) const;
    // A fault over the samples from `position` to `last`.
    void fault_at(int64_t position, int64_t last);
    void note_offset(int64_t index);

    counter_check_result_t m_result;
    bool m_started = false;
    uint32_t m_next = 0;            // the index that continues the last sample
    uint32_t m_fresh = 0;           // the first index not played yet
    int64_t m_next_index = 0;       // m_next counted on past the period
    uint64_t m_pending_silence = 0; // zeros not yet known to be inner or trailing
    int64_t m_position = 0;         // of the next sample in the recording
    int64_t m_click_end = -2;       // the last sample of the latest click
};
