#pragma once

#include "audio/resampler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// Hands converters made off the audio thread to the audio thread, without either waiting:
// the thread that learns of a new format (a stream's rate, the host's rate or block, the
// channels) makes a converter for it and offers it; the audio thread takes it over when
// its format needs it, and the one it gives up is freed off the audio thread again, at
// the next offer or with this object. Until a converter for its format is there the
// audio thread has none, and plays silence or goes on without.
class converter_handover_t
{
public:
    struct format_t
    {
        double input_rate = 0.0;
        double output_rate = 0.0;
        int32_t channels = 0;
        int32_t block_size = 0; // the largest block announced; longer ones play in pieces
        // For a take-over from the direct path: made without its starting silence.
        bool for_take_over = false;
    };

    converter_handover_t() = default;
    ~converter_handover_t();
    converter_handover_t(const converter_handover_t&) = delete;
    converter_handover_t& operator=(const converter_handover_t&) = delete;

    // Off the audio thread, from any thread: makes a converter for the format unless the
    // one on offer is of it already (a block size alone makes none: longer blocks play
    // in pieces). One is kept on offer even while the audio thread has one of the same
    // format, for the next take-over, which needs one that has converted nothing yet.
    void offer(const format_t& format);

    // Audio thread: the converter to use for this format, or none yet. `fresh`: one that
    // has converted nothing (a take-over starts it from the direct path).
    resampler_t* use(double input_rate, double output_rate, int32_t channels, bool fresh);
    // Audio thread: the converter last used, or none.
    resampler_t* current() const { return m_current; }

private:
    static constexpr size_t k_retired_slots = 4;
    void retire(resampler_t* converter); // audio thread, with a slot known to be free
    size_t free_slots() const;
    void free_retired();

    std::mutex m_offer_mutex; // between offering threads only
    bool m_offered_once = false;
    format_t m_offered; // of the last converter made (offering threads)
    std::atomic<resampler_t*> m_offer{nullptr};
    resampler_t* m_current = nullptr; // the audio thread's
    std::array<std::atomic<resampler_t*>, k_retired_slots> m_retired{};
};
