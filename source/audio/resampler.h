#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class device_buffer2_t;
struct soxr;

// Converts the receiver's stream from the source rate to the host rate inside the audio
// callback, at a ratio that may be corrected a little at every block (libsoxr's
// variable-rate mode): the receiver follows the sender's clock with it. Each host block
// pulls its share of source samples from the device buffer (never more, at any ratio),
// and delivers exactly one host block from an output store that keeps a few samples in
// reserve, so the host always gets full blocks while the converter produces uneven
// amounts. The converter starts on silence, so its look-ahead is not pulled at once.
// Made ready for one format off the audio thread (is_valid: the converter, its buffers and
// that silence), then used on the audio thread, where it never allocates, logs or starts
// over: a block longer than the one it was made for plays in pieces.
class resampler_t
{
public:
    static constexpr int32_t k_max_channels = 16;
    // Formats outside these bounds are refused (silence, nothing pulled): a rate comes from
    // a remote sender and the scratch sizes grow with the ratio.
    static constexpr double k_min_rate = 1000.0;
    static constexpr double k_max_rate = 768000.0;
    static constexpr int32_t k_max_block_size = 32768;
    // The largest correction of the ratio a block may ask for.
    static constexpr double k_max_correction = 0.02;
    // The variable-rate recipe's passband sits 0.0007 dB low (0.99992 at 1 kHz, 0.99984
    // at 100 Hz, 0.99994 at 15 kHz): made up, so that taking over from the direct path
    // leaves no level step in a tone.
    static constexpr float k_passband_gain_compensation = static_cast<float>(1.0 / 0.9999208);
    // Samples of the direct path kept so that the converter can take over seamlessly.
    static constexpr int32_t k_history = 512;

    resampler_t() = default;
    ~resampler_t();
    resampler_t(const resampler_t&) = delete;
    resampler_t& operator=(const resampler_t&) = delete;

    // Off the audio thread: (re)creates the converter when a rate or the channel count
    // changed, or the block grew beyond the one it was made for, and logs it. Returns
    // whether a working converter matches. With `for_take_over` the converter is left as
    // created, without the silence it would start on, for take_over_from_direct: only a
    // converter that has converted nothing yet can start from the direct path without
    // being cleared (which allocates).
    bool is_valid(double input_rate, double output_rate, int32_t channels, int32_t block_size,
                  bool for_take_over = false);
    // A working converter made for this format.
    bool matches(double input_rate, double output_rate, int32_t channels) const;
    // No stream has been converted since it was made: a take-over may start it.
    bool fresh() const { return m_fresh; }

    // One host block of `samples` samples into `channels` output pointers, pulled from
    // `buffer` at input_rate and converted to output_rate; `correction` consumes the
    // source that fraction faster (positive) or slower than the nominal ratio. Silence
    // unless the converter matches the format (is_valid, beforehand and elsewhere).
    void process(device_buffer2_t& buffer, float* const* out, double input_rate, double output_rate, int32_t channels,
                 int32_t samples, double correction = 0.0);

    // The direct path (no conversion) played this block: kept, so that a converter that
    // takes over (take_over_from_direct) continues it without a seam.
    void remember_direct(const float* const* data, int32_t channels, int32_t samples);
    // The next process() restarts the converter from the remembered direct blocks and
    // fades from the direct samples into its output.
    void take_over_from_direct();

    // Source samples pulled from the buffer and not yet played (inside the converter or
    // in the output store); the silence the converter starts on counts as pulled.
    double held_source_samples() const { return m_pulled - m_played; }

    int32_t store_capacity() const { return m_store_capacity; }
    uint64_t input_consumed() const { return m_input_consumed; }
    uint64_t block_count() const { return m_block_count; }
    bool priming() const { return m_priming; }
    bool integer_ratio() const { return m_integer_ratio; }
    double ratio() const { return m_ratio; }
    // Source samples the last block pulled from the device buffer.
    int32_t last_input_samples() const { return m_last_need; }

private:
    void create_converter(bool for_take_over);
    void process_piece(device_buffer2_t& buffer, float* const* out, int32_t samples, double correction);
    void restart_converter();
    void preload_silence();
    void warm_up();
    void set_ratio(double ratio, int32_t samples);
    size_t convert(const float* const* input, size_t count);
    void store_append(size_t produced);
    void deliver(float* const* out, int32_t samples);
    void feed_history();
    void capture_fade_source(size_t pulled);
    void fade_from_direct(float* const* out, int32_t samples);

    soxr* m_converter = nullptr;
    double m_input_rate = 0.0;
    double m_output_rate = 0.0;
    int32_t m_channels = 0;
    int32_t m_block_size = 0;
    double m_nominal_ratio = 1.0; // input rate / output rate
    double m_ratio = 1.0;         // as last set, correction included
    int32_t m_store_capacity = 8192;
    uint64_t m_store_read = 0;
    uint64_t m_store_write = 0;
    uint64_t m_store_fill = 0;
    std::array<float*, k_max_channels> m_output_ptrs{};
    std::vector<float> m_output_scratch;
    std::array<float*, k_max_channels> m_store_ptrs{};
    std::vector<float> m_store;
    std::array<float*, k_max_channels> m_input_ptrs{};
    std::vector<float> m_input_scratch;
    std::array<float*, k_max_channels> m_history_ptrs{};
    std::vector<float> m_history; // k_history per channel, oldest first
    // After a take-over: the source samples pulled since, which the direct path would
    // have played at the same output positions (the ratio is 1 when it happens).
    std::array<float*, k_max_channels> m_fade_ptrs{};
    std::vector<float> m_fade_source;
    int32_t m_fade_captured = 0;
    uint64_t m_input_consumed = 0;
    uint64_t m_block_count = 0;
    double m_pulled = 0.0; // source samples, since the converter (re)started
    double m_played = 0.0;
    bool m_priming = false;
    bool m_integer_ratio = false;
    bool m_format_ok = false;
    bool m_fresh = false;       // the converter has converted nothing since it was made
    bool m_take_over = false;   // the next block starts from the direct history
    int32_t m_discard = 0;      // converter output still to drop after a take-over
    int32_t m_owed = 0;         // output the warm-up's silence still makes, dropped at a take-over
    bool m_aligning = false;    // that output runs at the ratio that ends it on a whole sample
    int32_t m_fade_left = 0;    // output samples still to fade from the direct path
    int32_t m_reserve = 0;      // output samples the store keeps on top of a block
    size_t m_input_stride = 0;  // per channel: the largest pull of one step
    size_t m_output_stride = 0; // per channel: the largest output of one step
    int32_t m_last_need = 0;
};
