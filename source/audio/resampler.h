#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class device_buffer2_t;
struct soxr;

// Converts the receiver's stream from the source rate to the host rate inside the audio
// callback: each host block pulls just enough source samples from the device buffer,
// converts them and delivers exactly one host block from an output store, so the host
// always gets full blocks while the converter produces uneven amounts.
// Used only on the audio thread; allocates only when the format changes.
class resampler_t
{
public:
    static constexpr int32_t k_max_channels = 16;
    // Formats outside these bounds are refused (silence, nothing pulled): a rate comes from
    // a remote sender and the scratch sizes grow with the ratio.
    static constexpr double k_min_rate = 1000.0;
    static constexpr double k_max_rate = 768000.0;
    static constexpr int32_t k_max_block_size = 32768;

    resampler_t() = default;
    ~resampler_t();
    resampler_t(const resampler_t&) = delete;
    resampler_t& operator=(const resampler_t&) = delete;

    // Re-creates the converter when any of the four values changed. Returns whether a
    // working converter matches them.
    bool is_valid(double input_rate, double output_rate, int32_t channels, int32_t block_size);

    // One host block of `samples` samples into `channels` output pointers, pulled from
    // `buffer` at input_rate and converted to output_rate.
    void process(device_buffer2_t& buffer, float* const* out, double input_rate, double output_rate, int32_t channels,
                 int32_t samples);

    int32_t store_capacity() const { return m_store_capacity; }
    uint64_t input_consumed() const { return m_input_consumed; }
    uint64_t block_count() const { return m_block_count; }
    bool priming() const { return m_priming; }
    bool integer_ratio() const { return m_integer_ratio; }
    // What the last block pulled from the device buffer and the room it gave the converter.
    int32_t last_input_samples() const { return m_last_need; }
    int32_t last_output_room() const { return m_last_room; }

private:
    void create_converter();
    int32_t source_samples_for_block(int32_t samples);
    void store_append(size_t produced);
    void deliver(float* const* out, int32_t samples);

    soxr* m_converter = nullptr;
    double m_input_rate = 0.0;
    double m_output_rate = 0.0;
    int32_t m_channels = 0;
    int32_t m_block_size = 0;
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
    uint64_t m_input_consumed = 0;
    uint64_t m_block_count = 0;
    bool m_priming = false;
    bool m_integer_ratio = false;
    bool m_format_ok = false;
    // Per-channel strides of the two scratch vectors: the largest need and room of a block.
    size_t m_input_stride = 0;
    size_t m_output_stride = 0;
    int32_t m_last_need = 0;
    int32_t m_last_room = 0;
};
