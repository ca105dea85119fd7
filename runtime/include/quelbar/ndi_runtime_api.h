/*
 * The one contract between the QUELBAR plug-ins and the network runtime they load
 * at run time (libndi.so). The plug-ins' loader finds the library, calls the
 * exported entry point and from then on uses only the function table defined here.
 * Plain C so that both sides agree on layout whatever compiler built them.
 */
#ifndef QUELBAR_NDI_RUNTIME_API_H
#define QUELBAR_NDI_RUNTIME_API_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* ---- Where the runtime lives and how it is configured --------------------------- */

/* Exported C entry point: `const ndi_rt_table_t* NDIlib_v5_load(void)`. */
#define NDI_RT_ENTRY_POINT_NAME "NDIlib_v5_load"
/* Default folder of the runtime, with trailing slash: the build defines NDI_RT_DEFAULT_DIR
 * (CMake's QUELBAR_NDI_DEFAULT_DIR, through the quelbar_ndi_api target), so that the
 * folder installed into and the folder looked in are written once. */
#ifndef NDI_RT_DEFAULT_DIR
#error "NDI_RT_DEFAULT_DIR comes from the build: link the quelbar_ndi_api target"
#endif
/* File name of the runtime on Linux. */
#define NDI_RT_LIBRARY_FILE_NAME "libndi.so"
/* Folder that replaces NDI_RT_DEFAULT_DIR (read by the plug-ins' loader). */
#define NDI_RT_ENV_RUNTIME_DIR "QUELBAR_NDI_RUNTIME_DIR"
/* Comma-separated IPv4 addresses of the local interfaces used for discovery
 * multicast. Unset: every up, multicast-capable IPv4 interface plus loopback. */
#define NDI_RT_ENV_INTERFACES "QUELBAR_NDI_INTERFACES"
/* Comma-separated "address[:port]" list of machines to query by unicast, for
 * networks that do not carry multicast. Added to a finder's p_extra_ips. */
#define NDI_RT_ENV_EXTRA_IPS "QUELBAR_NDI_EXTRA_IPS"
/* "quiet" silences the runtime's stderr lines, "verbose" adds informational ones. */
#define NDI_RT_ENV_LOG "QUELBAR_NDI_LOG"

/* ---- Identification of the function table -------------------------------------- */

/* 'QLBR' as four little-endian bytes. */
#define NDI_RT_TABLE_MAGIC ((uint32_t)0x52424C51u)
#define NDI_RT_TABLE_VERSION ((uint32_t)1u)

    /* ---- Frames and settings -------------------------------------------------------- */

#define NDI_RT_FOURCC(a, b, c, d)                                                                                      \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |                         \
     ((uint32_t)(uint8_t)(d) << 24))
/* Planar 32-bit float, the only audio layout the runtime carries. */
#define NDI_RT_FOURCC_AUDIO_FLTP NDI_RT_FOURCC('F', 'L', 'T', 'p')

/* Metadata frames a receiver gets from the runtime itself, never from the network (the
 * runtime drops frames with these texts that a sender sent): the connection's link has
 * begun to carry less than the stream needs, or carries it again. */
#define NDI_RT_METADATA_LINK_TOO_SLOW "<quelbar_link state=\"too_slow\"/>"
#define NDI_RT_METADATA_LINK_OK "<quelbar_link state=\"ok\"/>"

/* A timecode of this value asks the sender to synthesise one (100 ns units of
 * audio sent since the sender started). */
#define NDI_RT_TIMECODE_SYNTHESIZE ((int64_t)INT64_MAX)

/* Receiver settings values the plug-ins use. */
#define NDI_RT_COLOR_FORMAT_FASTEST 100
#define NDI_RT_BANDWIDTH_AUDIO_ONLY 10

    typedef enum ndi_rt_frame_type_e
    {
        ndi_rt_frame_type_none = 0,
        ndi_rt_frame_type_video = 1,
        ndi_rt_frame_type_audio = 2,
        ndi_rt_frame_type_metadata = 3,
        ndi_rt_frame_type_error = 4,
        ndi_rt_frame_type_status_change = 100
    } ndi_rt_frame_type_e;

    typedef struct ndi_rt_source_t
    {
        const char* p_ndi_name;    /* "MACHINE (sender name)" */
        const char* p_url_address; /* "tcp://a.b.c.d:port" */
    } ndi_rt_source_t;

    typedef struct ndi_rt_recv_create_v3_t
    {
        ndi_rt_source_t source_to_connect_to;
        int color_format; /* plug-ins pass NDI_RT_COLOR_FORMAT_FASTEST */
        int bandwidth;    /* plug-ins pass NDI_RT_BANDWIDTH_AUDIO_ONLY */
        bool allow_video_fields;
        const char* p_ndi_recv_name;
    } ndi_rt_recv_create_v3_t;

    typedef struct ndi_rt_audio_frame_v3_t
    {
        int sample_rate;
        int no_channels;
        int no_samples;
        int64_t timecode;
        uint32_t FourCC;
        uint8_t* p_data;
        int channel_stride_in_bytes;
        const char* p_metadata;
        int64_t timestamp;
    } ndi_rt_audio_frame_v3_t;

    typedef struct ndi_rt_metadata_frame_t
    {
        /* Received frames: bytes without the terminating NUL (p_data is NUL-terminated).
         * Sent frames: the same, or a count that includes the NUL, or 0 for strlen. */
        int length;
        int64_t timecode;
        char* p_data;
    } ndi_rt_metadata_frame_t;

    /* Video is never carried; the capture call keeps the slot for its callers. */
    typedef struct ndi_rt_video_frame_v2_t ndi_rt_video_frame_v2_t;

    typedef struct ndi_rt_send_create_t
    {
        const char* p_ndi_name;
        const char* p_groups;
        bool clock_video;
        bool clock_audio;
    } ndi_rt_send_create_t;

    typedef struct ndi_rt_find_create_t
    {
        bool show_local_sources;
        const char* p_groups;
        const char* p_extra_ips;
    } ndi_rt_find_create_t;

    typedef struct ndi_rt_find_instance* ndi_rt_find_t;
    typedef struct ndi_rt_recv_instance* ndi_rt_recv_t;
    typedef struct ndi_rt_send_instance* ndi_rt_send_t;

    /* ---- The function table --------------------------------------------------------- */

    typedef struct ndi_rt_table_t
    {
        uint32_t magic;      /* NDI_RT_TABLE_MAGIC */
        uint32_t table_size; /* sizeof(ndi_rt_table_t) */
        uint32_t version;    /* NDI_RT_TABLE_VERSION */

        bool (*is_supported_CPU)(void);
        bool (*initialize)(void);
        void (*destroy)(void);

        ndi_rt_find_t (*find_create_v2)(const ndi_rt_find_create_t* p_create_settings);
        void (*find_destroy)(ndi_rt_find_t p_instance);
        bool (*find_wait_for_sources)(ndi_rt_find_t p_instance, uint32_t timeout_in_ms);
        const ndi_rt_source_t* (*find_get_current_sources)(ndi_rt_find_t p_instance, uint32_t* p_no_sources);

        ndi_rt_recv_t (*recv_create_v3)(const ndi_rt_recv_create_v3_t* p_create_settings);
        void (*recv_destroy)(ndi_rt_recv_t p_instance);
        ndi_rt_frame_type_e (*recv_capture_v3)(ndi_rt_recv_t p_instance, ndi_rt_video_frame_v2_t* p_video_data,
                                               ndi_rt_audio_frame_v3_t* p_audio_data,
                                               ndi_rt_metadata_frame_t* p_metadata, uint32_t timeout_in_ms);
        void (*recv_free_audio_v3)(ndi_rt_recv_t p_instance, const ndi_rt_audio_frame_v3_t* p_audio_data);
        void (*recv_free_metadata)(ndi_rt_recv_t p_instance, const ndi_rt_metadata_frame_t* p_metadata);

        ndi_rt_send_t (*send_create)(const ndi_rt_send_create_t* p_create_settings);
        void (*send_destroy)(ndi_rt_send_t p_instance);
        const ndi_rt_source_t* (*send_get_source_name)(ndi_rt_send_t p_instance);
        void (*send_send_audio_v3)(ndi_rt_send_t p_instance, const ndi_rt_audio_frame_v3_t* p_audio_data);
        void (*send_send_metadata)(ndi_rt_send_t p_instance, const ndi_rt_metadata_frame_t* p_metadata);
    } ndi_rt_table_t;

    typedef const ndi_rt_table_t* (*ndi_rt_load_fn)(void);

    /* True when `table` is a function table of this layout from our runtime: the loader
     * refuses anything else (another vendor's library at the same path, an older build). */
    static inline bool ndi_rt_table_is_ours(const void* table)
    {
        if (table == NULL)
            return false;
        uint32_t head[3];
        memcpy(head, table, sizeof head);
        return head[0] == NDI_RT_TABLE_MAGIC && head[2] == NDI_RT_TABLE_VERSION &&
               head[1] == (uint32_t)sizeof(ndi_rt_table_t);
    }

#ifdef __cplusplus
}
#endif

#endif
