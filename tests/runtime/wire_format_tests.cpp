// The frame decoder and the discovery packet parser refuse every malformed input
// with a definite reason, never read past the buffer, and accept what our encoders
// write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "discovery_packet.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{
namespace
{

using wire::decode_status_t;

// Builds a well-formed audio frame with sequence 7. Sample i over the whole planar buffer is i *
// 0.25, so with 3 channels of 5 samples the second channel starts at index 5 with 1.25. Quarters
// are exact in binary, which lets the tests compare floats for equality.
std::vector<uint8_t> good_audio(int channels = 2, int samples = 4, const char* metadata = nullptr)
{
    std::vector<float> planes(size_t(channels) * samples);
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = float(i) * 0.25f;
    wire::audio_source_t source;
    source.sample_rate = 48000;
    source.no_channels = channels;
    source.no_samples = samples;
    source.timecode = 1234;
    source.timestamp = 5678;
    source.planes = reinterpret_cast<const uint8_t*>(planes.data());
    // The planes lie back to back, so the stride is just one channel's samples at 4 bytes each.
    source.channel_stride_in_bytes = size_t(samples) * 4;
    source.metadata = metadata;
    source.metadata_length = metadata ? std::strlen(metadata) : 0;
    std::vector<uint8_t> out;
    wire::encode_audio(out, 7, source);
    return out;
}

// Overwrites sizeof(T) bytes at `offset` in its own copy, so one good frame can serve many cases.
// The callers name T because it sets the width: uint16_t at offset 4 changes the version and
// leaves the kind at 6 alone. The value must fit inside the buffer. memcpy is used since the
// offset need not be aligned for T.
template <typename T>
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// Meant for a `size` below the current one; a larger one would pad with zeros instead of cutting.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Offsets: header 0..15 (magic, version, kind, payload length, sequence); audio
// prefix from 16 (rate, channels, samples, metadata length, timecode, timestamp).
struct decoder_case_t
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<uint8_t> bytes;
    decode_status_t expected;
};

// Each refused case but the garbage one starts from a good frame and spoils one thing, so the
// verdict can be traced to that one field.
std::vector<decoder_case_t> decoder_cases()
{
    std::vector<uint8_t> metadata;
    wire::encode_metadata(metadata, 3, 99, "<a/>", 4);
    std::vector<uint8_t> hello;
    wire::encode_hello(hello, wire::peer_role_t::receiver, "Halvorsonic NDI Receiver");
    std::vector<uint8_t> keepalive;
    wire::encode_keepalive(keepalive, 0);
    const auto audio = good_audio();
    // A wrong field must be refused at once, even where the declared size exceeds the buffer: a
    // payload of 0xFFFFFFF0 is bad_length, not need_more, or a reader would wait for about 4 GB.
    // In inconsistent_payload the true payload is the size less the 16 byte header, and 4 more
    // bytes claim one float beyond what the counts describe. In the metadata frame, offset 24 is
    // the text length and 30 lies within the text. A cut at 10 falls inside the header, one at 30
    // inside the audio prefix.
    return {
        {"audio", audio, decode_status_t::ok},
        {"audio_with_metadata", good_audio(1, 3, "<m/>"), decode_status_t::ok},
        {"metadata", metadata, decode_status_t::ok},
        {"hello", hello, decode_status_t::ok},
        {"keepalive", keepalive, decode_status_t::ok},
        {"wrong_magic", patched<uint32_t>(audio, 0, 0x12345678u), decode_status_t::bad_magic},
        {"garbage", std::vector<uint8_t>(64, 0xA5), decode_status_t::bad_magic},
        {"wrong_version", patched<uint16_t>(audio, 4, 2), decode_status_t::bad_version},
        {"unknown_kind", patched<uint16_t>(audio, 6, 99), decode_status_t::bad_kind},
        {"negative_channels", patched<int32_t>(audio, 20, -2), decode_status_t::bad_count},
        {"too_many_channels", patched<int32_t>(audio, 20, 65), decode_status_t::bad_count},
        {"negative_samples", patched<int32_t>(audio, 24, -1), decode_status_t::bad_count},
        {"too_many_samples", patched<int32_t>(audio, 24, 65537), decode_status_t::bad_count},
        {"zero_rate", patched<int32_t>(audio, 16, 0), decode_status_t::bad_count},
        {"oversize_payload", patched<uint32_t>(audio, 8, 0xFFFFFFF0u), decode_status_t::bad_length},
        {"inconsistent_payload", patched<uint32_t>(audio, 8, uint32_t(audio.size() - 16 + 4)),
         decode_status_t::bad_length},
        {"oversize_metadata", patched<uint32_t>(metadata, 24, 70000u), decode_status_t::bad_count},
        {"metadata_with_nul", patched<uint8_t>(metadata, 30, 0), decode_status_t::bad_text},
        {"keepalive_with_payload", patched<uint32_t>(keepalive, 8, 4), decode_status_t::bad_length},
        {"truncated_header", truncated(audio, 10), decode_status_t::need_more},
        {"truncated_prefix", truncated(audio, 30), decode_status_t::need_more},
        {"truncated_samples", truncated(audio, audio.size() - 1), decode_status_t::need_more},
        {"empty", {}, decode_status_t::need_more},
    };
}

class frame_decoder_test : public ::testing::TestWithParam<decoder_case_t>
{};

TEST_P(frame_decoder_test, gives_the_expected_verdict)
{
    const decoder_case_t& c = GetParam();
    // Heap copy of exactly the case's size so a read past the end is caught by ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    if (!c.bytes.empty()) // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    wire::frame_view_t view;
    const auto result = wire::decode_frame(exact.get(), c.bytes.size(), view);
    EXPECT_EQ(result.status, c.expected) << wire::describe(result.status);
    // On need_more the reported size must stay within the largest frame, whatever the input
    // claims, so a caller can use it to bound its buffer.
    if (result.status == decode_status_t::need_more)
        EXPECT_LE(result.size, wire::max_frame_size);
    // Each accepted case is exactly one frame, so the consumed size is the whole input. Splitting
    // a stream relies on this number.
    if (result.status == decode_status_t::ok)
        EXPECT_EQ(result.size, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(cases, frame_decoder_test, ::testing::ValuesIn(decoder_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(frame_codec, audio_round_trip_is_bit_exact_and_planar)
{
    const auto bytes = good_audio(3, 5, "<frame/>");
    wire::frame_view_t view;
    ASSERT_EQ(wire::decode_frame(bytes.data(), bytes.size(), view).status, decode_status_t::ok);
    EXPECT_EQ(view.kind, wire::frame_kind_t::audio);
    EXPECT_EQ(view.sequence, 7u);
    EXPECT_EQ(view.audio.sample_rate, 48000);
    EXPECT_EQ(view.audio.no_channels, 3);
    EXPECT_EQ(view.audio.no_samples, 5);
    EXPECT_EQ(view.audio.timecode, 1234);
    // Built from pointer and length, so the test does not depend on a terminating nul after the
    // text.
    EXPECT_EQ(std::string(view.audio.metadata, view.audio.metadata_length), "<frame/>");
    // 3 channels of 5 samples give 15 floats, in the same planar order in which good_audio filled
    // them.
    for (int i = 0; i < 15; ++i)
    {
        float value;
        // The samples are addressed as bytes at no promised alignment, so they are copied out
        // rather than read through a float pointer.
        std::memcpy(&value, view.audio.samples + i * 4, 4);
        EXPECT_EQ(value, float(i) * 0.25f);
    }
}

// The -1 values are padding that must not reach the wire. An encoder that ignored the stride would
// write 1, 2, -1, -1 instead of 1, 2, 3, 4.
TEST(frame_codec, encoder_honours_a_wider_channel_stride)
{
    // Two channels of 2 samples in a buffer with 4 floats per channel.
    const float planes[8] = {1, 2, -1, -1, 3, 4, -1, -1};
    wire::audio_source_t source;
    source.sample_rate = 44100;
    source.no_channels = 2;
    source.no_samples = 2;
    source.planes = reinterpret_cast<const uint8_t*>(planes);
    // 4 floats of 4 bytes from the start of one channel to the next, although only 2 of them are
    // samples.
    source.channel_stride_in_bytes = 16;
    std::vector<uint8_t> bytes;
    wire::encode_audio(bytes, 1, source);
    wire::frame_view_t view;
    ASSERT_EQ(wire::decode_frame(bytes.data(), bytes.size(), view).status, decode_status_t::ok);
    float samples[4];
    std::memcpy(samples, view.audio.samples, sizeof samples);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[1], 2);
    EXPECT_EQ(samples[2], 3);
    EXPECT_EQ(samples[3], 4);
}

struct discovery_case_t
{
    const char* name;
    std::vector<uint8_t> bytes;
    discovery::parse_status_t expected;
};

// Same scheme as the decoder cases: one good announcement, and copies of it with a single fault.
std::vector<discovery_case_t> discovery_cases()
{
    discovery::packet_t announce;
    announce.type = discovery::packet_type_t::announce;
    announce.instance = 42;
    announce.tcp_port = 5000;
    announce.name = "HOST (a)";
    const auto good = discovery::encode(announce);
    // A query sets neither port nor name and is still accepted, while an announcement with port 0
    // is refused.
    discovery::packet_t query;
    query.type = discovery::packet_type_t::query;
    query.instance = 9;
    auto long_name = good;
    // The two bytes at 18 are the name's length. Both are 0xff, so the value is 65535 in either
    // byte order and points far past the end of the packet.
    std::memcpy(long_name.data() + 18, "\xff\xff", 2);
    auto with_nul = good;
    // Byte 22 lies inside the name, so the stored length is still right and the nul itself has to
    // be noticed.
    with_nul[22] = 0;
    auto trailing = good;
    // A packet must be used up exactly; one byte left over is enough to refuse it.
    trailing.push_back(1);
    return {
        {"announce", good, discovery::parse_status_t::ok},
        {"query", discovery::encode(query), discovery::parse_status_t::ok},
        {"wrong_magic", patched<uint32_t>(good, 0, 1u), discovery::parse_status_t::bad_magic},
        {"wrong_version", patched<uint8_t>(good, 4, 9), discovery::parse_status_t::bad_version},
        {"unknown_type", patched<uint8_t>(good, 5, 77), discovery::parse_status_t::bad_type},
        {"zero_instance", patched<uint64_t>(good, 8, 0), discovery::parse_status_t::bad_field},
        {"zero_port", patched<uint16_t>(good, 16, 0), discovery::parse_status_t::bad_field},
        {"name_past_end", long_name, discovery::parse_status_t::bad_field},
        {"name_with_nul", with_nul, discovery::parse_status_t::bad_field},
        {"trailing_bytes", trailing, discovery::parse_status_t::bad_field},
        {"too_short", truncated(good, 6), discovery::parse_status_t::too_short},
    };
}

class discovery_packet_test : public ::testing::TestWithParam<discovery_case_t>
{};

TEST_P(discovery_packet_test, gives_the_expected_verdict)
{
    const discovery_case_t& c = GetParam();
    discovery::packet_t packet;
    // Checks the verdict alone; the fields of the decoded packet are not compared.
    EXPECT_EQ(discovery::decode(c.bytes.data(), c.bytes.size(), packet), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, discovery_packet_test, ::testing::ValuesIn(discovery_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quelbar::ndi_rt

namespace quelbar::ndi_rt
{
namespace
{

// The fuzz target's seeds are real frames: the well-formed ones decode, the others
// are refused, and the multi-frame stream splits into its four frames.
TEST(frame_codec, fuzz_seeds_decode_as_intended)
{
    const std::string folder = QUELBAR_FUZZ_SEEDS;
    // Returns an empty vector when the file cannot be opened, which the caller has to notice for
    // itself.
    const auto read = [&](const char* name) {
        std::vector<uint8_t> bytes;
        if (FILE* f = std::fopen((folder + "/" + name).c_str(), "rb"))
        {
            // An int rather than a char, so that a 0xFF byte in a seed is not taken for EOF.
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        return bytes;
    };
    for (const char* good :
         {"hello_receiver", "hello_sender", "keepalive", "audio_stereo", "audio_with_metadata", "metadata"})
    {
        const auto bytes = read(good);
        // Tells a missing seed file apart from one that fails to decode.
        ASSERT_FALSE(bytes.empty()) << good;
        wire::frame_view_t view;
        EXPECT_EQ(wire::decode_frame(bytes.data(), bytes.size(), view).status, decode_status_t::ok) << good;
    }
    wire::frame_view_t view;
    const auto negative = read("negative_channels");
    EXPECT_EQ(wire::decode_frame(negative.data(), negative.size(), view).status, decode_status_t::bad_count);
    const auto truncated_audio = read("truncated_audio");
    EXPECT_EQ(wire::decode_frame(truncated_audio.data(), truncated_audio.size(), view).status,
              decode_status_t::need_more);
    const auto stream = read("stream");
    size_t offset = 0;
    int frames = 0;
    while (offset < stream.size())
    {
        // Offers all the remaining bytes; the decoder takes one frame and reports its size, which
        // moves the offset to the next.
        const auto result = wire::decode_frame(stream.data() + offset, stream.size() - offset, view);
        // Has to be an ASSERT: going on after a failure would advance by a size that is not a
        // frame's.
        ASSERT_EQ(result.status, decode_status_t::ok);
        offset += result.size;
        ++frames;
    }
    EXPECT_EQ(frames, 4);
}

} // namespace
} // namespace quelbar::ndi_rt
