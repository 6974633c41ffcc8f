#ifndef SONMERITH_PLUGINHOST_PLUGIN_VALUES_H
#define SONMERITH_PLUGINHOST_PLUGIN_VALUES_H

/*
 * Reference-counted values that cross the plug-in boundary: strings, URLs, numbers and
 * booleans. Property values such as names and UIDs, the icon URL and the host's per-plug-in
 * storage all travel as `splug_value_ref`.
 *
 * Rules the plug-in and the host share:
 * - A function whose name contains `create` or `copy` hands out a new reference; its receiver
 *   releases it. Everything else lends a reference.
 * - Constants (SPLUG_CONSTANT_STRING, splug_boolean) are immortal: retaining and releasing them
 *   does nothing, so a receiver may release every reference it is given without asking where it
 *   came from.
 * - Every value carries the function that frees it. The plug-in module and the host each link
 *   their own copy of this code, and a value created on one side is freed by the code that
 *   created it even when the other side drops the last reference.
 * - Values never change after creation; retain and release are atomic, so a value may be
 *   shared between threads.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum splug_value_kind {
    SPLUG_VALUE_NONE = 0, /* what splug_value_kind_of answers for a null reference */
    SPLUG_VALUE_STRING = 1,
    SPLUG_VALUE_URL = 2,
    SPLUG_VALUE_NUMBER = 3,
    SPLUG_VALUE_BOOLEAN = 4
} splug_value_kind;

/* The layout is public only so that constants can be defined statically; read values through
 * the functions below. */
typedef struct splug_value {
    uint32_t kind;      /* a splug_value_kind */
    uint32_t ref_count; /* SPLUG_VALUE_IMMORTAL for constants */
    void (*destroy)(struct splug_value* self);
    const char* text;   /* strings and URLs: NUL-terminated UTF-8 */
    size_t length;      /* bytes of text, without the terminator */
    int64_t integer;    /* integer numbers and booleans */
    double real;        /* floating numbers */
    uint32_t is_real;   /* numbers: 1 when `real` holds the value */
    uint32_t reserved;
} splug_value;

typedef const splug_value* splug_value_ref;

#define SPLUG_VALUE_IMMORTAL UINT32_MAX

/* A string constant with static storage, for a string literal. */
#define SPLUG_CONSTANT_STRING(literal) \
    {SPLUG_VALUE_STRING, SPLUG_VALUE_IMMORTAL, NULL, (literal), sizeof(literal) - 1, 0, 0.0, 0, 0}

/* Creation. Each answers null when its argument is null or memory runs out. */
splug_value_ref splug_string_create(const char* utf8);
splug_value_ref splug_string_create_with_length(const char* utf8, size_t length);
/* A file URL for an absolute path; the text is "file://" followed by the path. */
splug_value_ref splug_url_create_for_path(const char* absolute_path);
splug_value_ref splug_number_create_integer(int64_t value);
splug_value_ref splug_number_create_real(double value);
/* The two shared boolean constants. */
splug_value_ref splug_boolean(bool value);

/* Reference counting; both accept null and do nothing with it. */
splug_value_ref splug_retain(splug_value_ref value);
void splug_release(splug_value_ref value);
/* The current count, SPLUG_VALUE_IMMORTAL for constants, 0 for null. */
uint32_t splug_retain_count(splug_value_ref value);

/* Reading. */
splug_value_kind splug_value_kind_of(splug_value_ref value);
/* The UTF-8 text of a string or URL, null for other kinds. */
const char* splug_text(splug_value_ref value);
size_t splug_text_length(splug_value_ref value);
/* True when both are strings (or both URLs) with the same bytes. */
bool splug_text_equal(splug_value_ref a, splug_value_ref b);
/* A number as a signed 32-bit integer: floating values are truncated toward zero, values out of
 * range saturate, not-a-number reads as 0. False when the value is not a number. */
bool splug_number_get_int32(splug_value_ref value, int32_t* out);
/* A number as a 64-bit float. False when the value is not a number. */
bool splug_number_get_real(splug_value_ref value, double* out);
/* A boolean's value. False when the value is not a boolean. */
bool splug_boolean_get(splug_value_ref value, bool* out);

#ifdef __cplusplus
}
#endif

#endif
