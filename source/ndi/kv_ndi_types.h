#pragma once

#include "quelbar/ndi_runtime_api.h"

#include <cstdint>
#include <map>
#include <string>

// Where a discovered source can be reached: our own copies of the runtime's name and
// address, because the runtime's pointers are valid only until its next source query.
struct kv_ndi_source_descriptor_t
{
    std::string ndi_name;
    std::string url_address;

    // A runtime descriptor pointing into this record; valid while it lives unchanged.
    ndi_rt_source_t runtime_descriptor() const { return {ndi_name.c_str(), url_address.c_str()}; }
};

// One discovered source with the audio format found by probing it.
struct kv_ndi_source_t
{
    kv_ndi_source_descriptor_t source;
    std::string name;      // full NDI name: "MACHINE (stream name)"
    uint32_t channels = 0; // 0: no audio was probed
    uint32_t sample_rate = 44100;
    uint32_t buffer_size = 512; // samples per NDI audio frame
};

// The source map, keyed and ordered by the full NDI name (byte order).
using kv_ndi_source_map_t = std::map<std::string, kv_ndi_source_t>;

// One block of planar float audio handed between an NDI thread and its client's
// callback; valid only during the call, it does not own the samples.
struct kv_ndi_audio_frame_t
{
    uint64_t time = 0;     // sending: clock tick the frame is due; receiving: the frame's timecode
    uint64_t position = 0; // index of the first sample since the thread started
    int32_t channels = 0;
    int32_t samples = 0;
    float** data = nullptr; // `channels` pointers to `samples` floats each
};

// The description of a sender to create.
struct kv_ndi_audio_device_t
{
    std::string name;
    std::string ndi_name;
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t frame_size = 0; // samples per outgoing NDI frame
};
