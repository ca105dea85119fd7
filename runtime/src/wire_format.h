// The byte layout of everything that travels on a sender-receiver TCP connection,
// and a decoder that is a pure function over a byte buffer (the fuzz target drives
// it directly). All integers little-endian; every count is checked against the
// fixed limits below before anyone allocates for it.
//
// frame  := header payload
// header := magic u32 'QLBF' | version u16 | kind u16 | payload_length u32 | sequence u32
// hello     payload := role u8 | flags u8 | name_length u16 | name bytes
// audio     payload := sample_rate i32 | no_channels i32 | no_samples i32 | metadata_length u32
//                      | timecode i64 | timestamp i64 | metadata bytes | planar f32 samples
// metadata  payload := timecode i64 | length u32 | bytes
// keepalive payload := (empty)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelbar::ndi_rt::wire
{

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire codec copies little-endian words as they are");

constexpr uint32_t frame_magic = 0x46424C51u; // "QLBF"
constexpr uint16_t protocol_version = 1;

enum class frame_kind_t : uint16_t
{
    hello = 1,
    audio = 2,
    metadata = 3,
    keepalive = 4
};
enum class peer_role_t : uint8_t
{
    sender = 1,
    receiver = 2
};

constexpr size_t header_size = 16;
constexpr size_t hello_prefix_size = 4;
constexpr size_t audio_prefix_size = 32;
constexpr size_t metadata_prefix_size = 12;

constexpr int max_channels = 64;
constexpr int max_samples_per_frame = 65536;
constexpr int max_sample_rate = 768000;
constexpr size_t max_metadata_bytes = 64 * 1024;
constexpr size_t max_name_bytes = 256;
constexpr size_t max_audio_payload =
    audio_prefix_size + max_metadata_bytes + size_t(max_channels) * max_samples_per_frame * sizeof(float);
constexpr size_t max_frame_size = header_size + max_audio_payload;

enum class decode_status_t
{
    ok,
    need_more,
    bad_magic,
    bad_version,
    bad_kind,
    bad_length,
    bad_count,
    bad_text,
};

const char* describe(decode_status_t status);

struct decode_result_t
{
    decode_status_t status = decode_status_t::need_more;
    // ok: bytes of the whole frame; need_more: bytes that must be present before the
    // decoder can say more (never more than max_frame_size).
    size_t size = header_size;
};

struct audio_view_t
{
    int sample_rate = 0;
    int no_channels = 0;
    int no_samples = 0;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    const char* metadata = nullptr; // not NUL-terminated
    size_t metadata_length = 0;
    const uint8_t* samples = nullptr; // planar f32, possibly unaligned
};

struct metadata_view_t
{
    int64_t timecode = 0;
    const char* text = nullptr; // not NUL-terminated
    size_t length = 0;
};

struct hello_view_t
{
    peer_role_t role = peer_role_t::receiver;
    const char* name = nullptr;
    size_t name_length = 0;
};

struct frame_view_t
{
    frame_kind_t kind = frame_kind_t::keepalive;
    uint32_t sequence = 0;
    audio_view_t audio;
    metadata_view_t metadata;
    hello_view_t hello;
};

// Validates the header and the kind's fixed prefix as far as `size` bytes allow.
// Never reads past `size`. When it returns ok, `size` of the result is the frame's
// total length, already known to be within the limits.
decode_result_t inspect_frame(const uint8_t* data, size_t size);

// Decodes one complete frame at the start of `data`. Views point into `data`.
decode_result_t decode_frame(const uint8_t* data, size_t size, frame_view_t& out);

// Encoders append one frame to `out`.
void encode_hello(std::vector<uint8_t>& out, peer_role_t role, const char* name);
void encode_keepalive(std::vector<uint8_t>& out, uint32_t sequence);
void encode_metadata(std::vector<uint8_t>& out, uint32_t sequence, int64_t timecode, const char* text, size_t length);

struct audio_source_t
{
    int sample_rate = 0;
    int no_channels = 0;
    int no_samples = 0;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    const uint8_t* planes = nullptr; // planar f32
    size_t channel_stride_in_bytes = 0;
    const char* metadata = nullptr;
    size_t metadata_length = 0;
};

size_t audio_frame_size(int no_channels, int no_samples, size_t metadata_length);
void encode_audio(std::vector<uint8_t>& out, uint32_t sequence, const audio_source_t& frame);

} // namespace quelbar::ndi_rt::wire
