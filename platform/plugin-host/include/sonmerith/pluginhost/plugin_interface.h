#ifndef SONMERITH_PLUGINHOST_PLUGIN_INTERFACE_H
#define SONMERITH_PLUGINHOST_PLUGIN_INTERFACE_H

/*
 * The interface between the audio server (the host) and an audio server plug-in module.
 *
 * A plug-in module exports one factory function. The host calls it with the plug-in type
 * (SPLUG_UUID_PLUGIN_TYPE) and receives the driver reference: a pointer to a pointer to the
 * driver's table of operations, in the manner of a COM object. Through query_interface the host
 * asks for the driver interface, calls initialize with its own host interface, and from then on
 * reads and writes the properties of the plug-in's audio objects and runs the IO cycle of its
 * devices.
 *
 * Everything a plug-in publishes is an audio object named by a 32-bit id. Properties are named
 * by an address (selector, scope, element); selectors, scopes, classes and statuses are
 * four-character codes, written here with SPLUG_FOURCC.
 *
 * The host interface also carries the platform services a plug-in needs from its process: the
 * host clock with its timebase, a queue for deferred work and the system log. The stand-in
 * host provides them so that a test controls time.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "sonmerith/pluginhost/plugin_values.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPLUG_FOURCC(a, b, c, d)                                                                                  \
    ((uint32_t)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | \
                (uint32_t)(uint8_t)(d)))

/* ---- Statuses ---------------------------------------------------------------------------- */

typedef int32_t splug_status;

#define SPLUG_OK ((splug_status)0)
/* No such object, or another driver's reference, or a configuration change not defined. */
#define SPLUG_ERROR_BAD_OBJECT ((splug_status)SPLUG_FOURCC('!', 'o', 'b', 'j'))
/* The object has no such property. */
#define SPLUG_ERROR_UNKNOWN_PROPERTY ((splug_status)SPLUG_FOURCC('w', 'h', 'o', '?'))
/* A buffer, value or qualifier of the wrong size. */
#define SPLUG_ERROR_BAD_PROPERTY_SIZE ((splug_status)SPLUG_FOURCC('!', 's', 'i', 'z'))
/* A null pointer, a value out of range or an operation not allowed in this state. */
#define SPLUG_ERROR_ILLEGAL_OPERATION ((splug_status)SPLUG_FOURCC('n', 'o', 'p', 'e'))
/* An operation the plug-in does not implement. */
#define SPLUG_ERROR_UNSUPPORTED_OPERATION ((splug_status)SPLUG_FOURCC('u', 'n', 'o', 'p'))
/* A stream format the stream does not support. */
#define SPLUG_ERROR_UNSUPPORTED_FORMAT ((splug_status)SPLUG_FOURCC('!', 'd', 'a', 't'))
/* A failure with no better description. */
#define SPLUG_ERROR_UNSPECIFIED ((splug_status)SPLUG_FOURCC('w', 'h', 'a', 't'))
/* query_interface: the object does not offer that interface. */
#define SPLUG_ERROR_NO_INTERFACE ((splug_status)0x80000004)

/* ---- Identifiers ------------------------------------------------------------------------- */

typedef struct splug_uuid {
    uint8_t bytes[16];
} splug_uuid;

/* The type a plug-in factory creates: 443ABAB8-E7B3-491A-B985-BEB9187030DB. */
#define SPLUG_UUID_PLUGIN_TYPE \
    {{0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}}
/* The driver interface: EEA5773D-CC43-49F1-8E00-8F96E7D23B17. */
#define SPLUG_UUID_DRIVER_INTERFACE \
    {{0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}}
/* The interface every object offers: 00000000-0000-0000-C000-000000000046. */
#define SPLUG_UUID_UNKNOWN_INTERFACE \
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}

typedef uint32_t splug_object_id;

#define SPLUG_OBJECT_UNKNOWN ((splug_object_id)0)
/* The plug-in object itself always has this id. */
#define SPLUG_OBJECT_PLUGIN ((splug_object_id)1)

/* ---- Properties -------------------------------------------------------------------------- */

typedef struct splug_property_address {
    uint32_t selector;
    uint32_t scope;
    uint32_t element;
} splug_property_address;

#define SPLUG_SCOPE_GLOBAL SPLUG_FOURCC('g', 'l', 'o', 'b')
#define SPLUG_SCOPE_INPUT SPLUG_FOURCC('i', 'n', 'p', 't')
#define SPLUG_SCOPE_OUTPUT SPLUG_FOURCC('o', 'u', 't', 'p')
#define SPLUG_SCOPE_PLAY_THROUGH SPLUG_FOURCC('p', 't', 'r', 'u')
#define SPLUG_ELEMENT_MAIN ((uint32_t)0)

/* Linear PCM stream formats. */
#define SPLUG_FORMAT_LINEAR_PCM SPLUG_FOURCC('l', 'p', 'c', 'm')
#define SPLUG_FORMAT_FLAG_FLOAT ((uint32_t)1)
#define SPLUG_FORMAT_FLAG_BIG_ENDIAN ((uint32_t)2)
#define SPLUG_FORMAT_FLAG_SIGNED_INTEGER ((uint32_t)4)
#define SPLUG_FORMAT_FLAG_PACKED ((uint32_t)8)

/* A stream's sample format (40 bytes). */
typedef struct splug_stream_format {
    double sample_rate;
    uint32_t format_id;
    uint32_t format_flags;
    uint32_t bytes_per_packet;
    uint32_t frames_per_packet;
    uint32_t bytes_per_frame;
    uint32_t channels_per_frame;
    uint32_t bits_per_channel;
    uint32_t reserved;
} splug_stream_format;

/* An inclusive range of 64-bit floats (16 bytes). */
typedef struct splug_value_range {
    double minimum;
    double maximum;
} splug_value_range;

/* A stream format with the sample rates it can run at (56 bytes). */
typedef struct splug_ranged_stream_format {
    splug_stream_format format;
    splug_value_range sample_rate_range;
} splug_ranged_stream_format;

/* A channel layout is this header (12 bytes) followed by `description_count` descriptions
 * (20 bytes each). */
typedef struct splug_channel_layout_header {
    uint32_t layout_tag; /* 0: the descriptions say what each channel is */
    uint32_t channel_bitmap;
    uint32_t description_count;
} splug_channel_layout_header;

typedef struct splug_channel_description {
    uint32_t label; /* 1 left, 2 right, ... */
    uint32_t flags;
    float coordinates[3];
} splug_channel_description;

/* ---- IO cycle ---------------------------------------------------------------------------- */

/* A position on a device's timeline and the host time it happens at. */
typedef struct splug_time_stamp {
    double sample_time;
    uint64_t host_time;
    double rate_scalar;
    uint32_t flags; /* SPLUG_TIME_STAMP_* below */
    uint32_t reserved;
} splug_time_stamp;

#define SPLUG_TIME_STAMP_SAMPLE_TIME_VALID ((uint32_t)1)
#define SPLUG_TIME_STAMP_HOST_TIME_VALID ((uint32_t)2)
#define SPLUG_TIME_STAMP_RATE_SCALAR_VALID ((uint32_t)4)

/* What the host knows about one IO cycle of a device. */
typedef struct splug_io_cycle_info {
    uint64_t cycle_counter;
    uint32_t buffer_frame_size;
    uint32_t reserved;
    /* When the cycle started. */
    splug_time_stamp current_time;
    /* Where the input this cycle reads was captured. */
    splug_time_stamp input_time;
    /* The cycle's own position on the device timeline: the input it reads and the mix it
     * writes both belong here. */
    splug_time_stamp main_time;
    /* When the mix written in this cycle will be presented (main time plus the device's
     * output latency and buffer). */
    splug_time_stamp output_time;
    double device_host_ticks_per_frame;
} splug_io_cycle_info;

/* IO operations. */
#define SPLUG_IO_READ_INPUT SPLUG_FOURCC('r', 'e', 'a', 'd')
#define SPLUG_IO_WRITE_MIX SPLUG_FOURCC('r', 'i', 't', 'e')

/* A client of a device (a process that opened it). */
typedef struct splug_client_info {
    uint32_t client_id;
    pid_t process_id;
    splug_value_ref bundle_id; /* may be null */
} splug_client_info;

/* ---- Host interface ---------------------------------------------------------------------- */

typedef struct splug_host_interface splug_host_interface;
typedef const splug_host_interface* splug_host_ref;

typedef enum splug_log_level { SPLUG_LOG_ERROR = 0, SPLUG_LOG_NOTICE = 1, SPLUG_LOG_INFO = 2 } splug_log_level;

struct splug_host_interface {
    /* Tells the host that properties of an object changed. May be called from any thread but
     * not with a lock the host could need: the host may read properties before it returns. */
    splug_status (*properties_changed)(splug_host_ref host, splug_object_id object, uint32_t address_count,
                                       const splug_property_address* addresses);
    /* The plug-in's persistent storage, keyed by string. copy_from_storage hands out a new
     * reference, or null when nothing is stored under the key. */
    splug_status (*copy_from_storage)(splug_host_ref host, splug_value_ref key, splug_value_ref* out_value);
    splug_status (*write_to_storage)(splug_host_ref host, splug_value_ref key, splug_value_ref value);
    splug_status (*delete_from_storage)(splug_host_ref host, splug_value_ref key);
    /* Asks the host to stop the device's IO and call perform_device_configuration_change with
     * this action and change info. The host does so later, on a thread of its own. */
    splug_status (*request_device_configuration_change)(splug_host_ref host, splug_object_id device, uint64_t action,
                                                        void* change_info);

    /* Platform services. */

    /* The host clock in ticks; a tick lasts numerator / denominator nanoseconds. */
    uint64_t (*host_time)(splug_host_ref host);
    void (*host_timebase)(splug_host_ref host, uint32_t* out_numerator, uint32_t* out_denominator);
    /* Runs `work(context)` once on a host thread after `delay_ns` nanoseconds of host time
     * (0: as soon as possible). The queue is shared and unordered between items. */
    void (*dispatch_after)(splug_host_ref host, uint64_t delay_ns, void (*work)(void* context), void* context);
    /* Writes one line to the system log. */
    void (*log)(splug_host_ref host, splug_log_level level, const char* text);
};

/* ---- Driver interface -------------------------------------------------------------------- */

typedef struct splug_driver_interface splug_driver_interface;
/* The driver reference: the address of the driver's pointer to its table. */
typedef const splug_driver_interface* const* splug_driver_ref;

struct splug_driver_interface {
    void* reserved;
    /* Answers the object's interface for `interface_id` in `out_interface` and counts a
     * reference, or SPLUG_ERROR_NO_INTERFACE. */
    splug_status (*query_interface)(splug_driver_ref driver, const splug_uuid* interface_id, void** out_interface);
    uint32_t (*add_ref)(splug_driver_ref driver);
    uint32_t (*release)(splug_driver_ref driver);

    splug_status (*initialize)(splug_driver_ref driver, splug_host_ref host);
    splug_status (*create_device)(splug_driver_ref driver, splug_value_ref description, const splug_client_info* client,
                                  splug_object_id* out_device);
    splug_status (*destroy_device)(splug_driver_ref driver, splug_object_id device);
    splug_status (*add_device_client)(splug_driver_ref driver, splug_object_id device, const splug_client_info* client);
    splug_status (*remove_device_client)(splug_driver_ref driver, splug_object_id device,
                                         const splug_client_info* client);
    splug_status (*perform_device_configuration_change)(splug_driver_ref driver, splug_object_id device,
                                                        uint64_t action, void* change_info);
    splug_status (*abort_device_configuration_change)(splug_driver_ref driver, splug_object_id device, uint64_t action,
                                                      void* change_info);

    bool (*has_property)(splug_driver_ref driver, splug_object_id object, pid_t client_process,
                         const splug_property_address* address);
    splug_status (*is_property_settable)(splug_driver_ref driver, splug_object_id object, pid_t client_process,
                                         const splug_property_address* address, bool* out_settable);
    splug_status (*get_property_data_size)(splug_driver_ref driver, splug_object_id object, pid_t client_process,
                                           const splug_property_address* address, uint32_t qualifier_size,
                                           const void* qualifier, uint32_t* out_size);
    splug_status (*get_property_data)(splug_driver_ref driver, splug_object_id object, pid_t client_process,
                                      const splug_property_address* address, uint32_t qualifier_size,
                                      const void* qualifier, uint32_t data_size, uint32_t* out_size, void* out_data);
    splug_status (*set_property_data)(splug_driver_ref driver, splug_object_id object, pid_t client_process,
                                      const splug_property_address* address, uint32_t qualifier_size,
                                      const void* qualifier, uint32_t data_size, const void* data);

    splug_status (*start_io)(splug_driver_ref driver, splug_object_id device, uint32_t client_id);
    splug_status (*stop_io)(splug_driver_ref driver, splug_object_id device, uint32_t client_id);
    splug_status (*get_zero_time_stamp)(splug_driver_ref driver, splug_object_id device, uint32_t client_id,
                                        double* out_sample_time, uint64_t* out_host_time, uint64_t* out_seed);
    splug_status (*will_do_io_operation)(splug_driver_ref driver, splug_object_id device, uint32_t client_id,
                                         uint32_t operation, bool* out_will_do, bool* out_will_do_in_place);
    splug_status (*begin_io_operation)(splug_driver_ref driver, splug_object_id device, uint32_t client_id,
                                       uint32_t operation, uint32_t frame_count, const splug_io_cycle_info* cycle);
    splug_status (*do_io_operation)(splug_driver_ref driver, splug_object_id device, splug_object_id stream,
                                    uint32_t client_id, uint32_t operation, uint32_t frame_count,
                                    const splug_io_cycle_info* cycle, void* main_buffer, void* secondary_buffer);
    splug_status (*end_io_operation)(splug_driver_ref driver, splug_object_id device, uint32_t client_id,
                                     uint32_t operation, uint32_t frame_count, const splug_io_cycle_info* cycle);
};

#ifdef __cplusplus
#define SPLUG_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define SPLUG_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
SPLUG_STATIC_ASSERT(sizeof(splug_stream_format) == 40, "a stream format is 40 bytes");
SPLUG_STATIC_ASSERT(sizeof(splug_ranged_stream_format) == 56, "a ranged format is 56 bytes");
SPLUG_STATIC_ASSERT(sizeof(splug_channel_layout_header) == 12, "a layout header is 12 bytes");
SPLUG_STATIC_ASSERT(sizeof(splug_channel_description) == 20, "a channel description is 20 bytes");
SPLUG_STATIC_ASSERT(sizeof(splug_value_ref) == 8, "references are 8 bytes");

/* The factory every plug-in module exports under the name its bundle declares. It answers the
 * driver reference for SPLUG_UUID_PLUGIN_TYPE and null for any other type. */
typedef void* (*splug_factory_function)(const void* allocator, const splug_uuid* requested_type);

#ifdef __cplusplus
}
#endif

#endif
