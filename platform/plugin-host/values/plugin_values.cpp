/*
 * Creates, counts and reads the immutable values exchanged across the plug-in boundary through C
 * functions. Heap values start with one reference owned by the caller; retain and release adjust
 * that count atomically, and the release that brings it to zero calls the destroy function stored
 * in the value itself. Values marked immortal, such as the two boolean constants, bypass counting
 * altogether. Readers check for null and for the kind first, and report a mismatch through their
 * result instead of converting between kinds.
 */
#include "sonmerith/pluginhost/plugin_values.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Frees a value created by this copy of the code, with the allocator that created it.
void destroy_allocated(splug_value* self) { std::free(self); }

// One block holds the header and, for texts, the bytes with their terminator.
splug_value* allocate(splug_value_kind kind, size_t text_bytes) {
    const size_t total = sizeof(splug_value) + text_bytes;
    // An unsigned sum that wrapped around comes out smaller than the header, so an oversized
    // request fails here instead of yielding a short block.
    if (total < sizeof(splug_value)) return nullptr;
    void* block = std::malloc(total);
    if (block == nullptr) return nullptr;
    // The empty braces zero the remaining fields, so a number reads as an integer until is_real is
    // set.
    auto* value = new (block) splug_value{};
    value->kind = kind;
    value->ref_count = 1;
    // Release calls through this pointer, so a value goes back to the allocator it came from even
    // when another module drops the last reference.
    value->destroy = destroy_allocated;
    return value;
}

splug_value_ref create_text(splug_value_kind kind, const char* prefix, size_t prefix_length, const char* text,
                            size_t length) {
    if (text == nullptr) return nullptr;
    // Written as a subtraction so the check itself cannot overflow; it leaves room for the prefix
    // and the terminator. With the 7-byte URL scheme, a length above the maximum minus 8 is
    // refused.
    if (length > std::numeric_limits<size_t>::max() - prefix_length - 1) return nullptr;
    const size_t total_length = prefix_length + length;
    splug_value* value = allocate(kind, total_length + 1);
    if (value == nullptr) return nullptr;
    // The bytes start right behind the header in the same block, so one free releases both.
    char* bytes = reinterpret_cast<char*>(value + 1);
    if (prefix_length != 0) std::memcpy(bytes, prefix, prefix_length);
    if (length != 0) std::memcpy(bytes + prefix_length, text, length);
    // The terminator serves C string readers and is not counted in length.
    bytes[total_length] = '\0';
    value->text = bytes;
    value->length = total_length;
    return value;
}

bool is_immortal(splug_value_ref value) {
    return __atomic_load_n(&value->ref_count, __ATOMIC_RELAXED) == SPLUG_VALUE_IMMORTAL;
}

bool is_text(splug_value_ref value) {
    return value != nullptr && (value->kind == SPLUG_VALUE_STRING || value->kind == SPLUG_VALUE_URL);
}

// The truth value sits in the integer field. These objects are const, so the immortal mark is what
// keeps retain and release from writing to them.
const splug_value kTrue{SPLUG_VALUE_BOOLEAN, SPLUG_VALUE_IMMORTAL, nullptr, nullptr, 0, 1, 0.0, 0, 0};
const splug_value kFalse{SPLUG_VALUE_BOOLEAN, SPLUG_VALUE_IMMORTAL, nullptr, nullptr, 0, 0, 0.0, 0, 0};

}  // namespace

extern "C" {

splug_value_ref splug_string_create(const char* utf8) {
    if (utf8 == nullptr) return nullptr;
    return create_text(SPLUG_VALUE_STRING, nullptr, 0, utf8, std::strlen(utf8));
}

// The caller vouches for length readable bytes. Zero bytes among them are kept, and a null pointer
// gives null even when length is 0.
splug_value_ref splug_string_create_with_length(const char* utf8, size_t length) {
    return create_text(SPLUG_VALUE_STRING, nullptr, 0, utf8, length);
}

splug_value_ref splug_url_create_for_path(const char* absolute_path) {
    if (absolute_path == nullptr) return nullptr;
    static constexpr char kScheme[] = "file://";
    return create_text(SPLUG_VALUE_URL, kScheme, sizeof kScheme - 1, absolute_path, std::strlen(absolute_path));
}

splug_value_ref splug_number_create_integer(int64_t number) {
    splug_value* value = allocate(SPLUG_VALUE_NUMBER, 0);
    if (value == nullptr) return nullptr;
    value->integer = number;
    return value;
}

splug_value_ref splug_number_create_real(double number) {
    splug_value* value = allocate(SPLUG_VALUE_NUMBER, 0);
    if (value == nullptr) return nullptr;
    value->real = number;
    value->is_real = 1;
    return value;
}

splug_value_ref splug_boolean(bool value) { return value ? &kTrue : &kFalse; }

splug_value_ref splug_retain(splug_value_ref value) {
    if (value == nullptr || is_immortal(value)) return value;
    // Values are immutable apart from their count; the count is the only shared write.
    auto* mutable_value = const_cast<splug_value*>(value);
    // Relaxed order is enough because the caller already holds a reference, so the value cannot go
    // away during the increment.
    __atomic_fetch_add(&mutable_value->ref_count, 1U, __ATOMIC_RELAXED);
    return value;
}

void splug_release(splug_value_ref value) {
    if (value == nullptr || is_immortal(value)) return;
    auto* mutable_value = const_cast<splug_value*>(value);
    // Acquire-release order makes every other holder's use of the value happen before the thread
    // that reaches zero destroys it.
    if (__atomic_sub_fetch(&mutable_value->ref_count, 1U, __ATOMIC_ACQ_REL) == 0) {
        mutable_value->destroy(mutable_value);
    }
}

uint32_t splug_retain_count(splug_value_ref value) {
    if (value == nullptr) return 0;
    return __atomic_load_n(&value->ref_count, __ATOMIC_RELAXED);
}

splug_value_kind splug_value_kind_of(splug_value_ref value) {
    return value == nullptr ? SPLUG_VALUE_NONE : static_cast<splug_value_kind>(value->kind);
}

// The pointer is borrowed from the value and is valid only while a reference to it is held.
const char* splug_text(splug_value_ref value) { return is_text(value) ? value->text : nullptr; }

size_t splug_text_length(splug_value_ref value) { return is_text(value) ? value->length : 0; }

// Two nulls do not compare equal, since neither is a text. Checking the lengths first keeps memcmp
// within both buffers.
bool splug_text_equal(splug_value_ref a, splug_value_ref b) {
    if (!is_text(a) || !is_text(b) || a->kind != b->kind || a->length != b->length) return false;
    return std::memcmp(a->text, b->text, a->length) == 0;
}

bool splug_number_get_int32(splug_value_ref value, int32_t* out) {
    if (value == nullptr || value->kind != SPLUG_VALUE_NUMBER || out == nullptr) return false;
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    if (value->is_real != 0) {
        const double x = value->real;
        // NaN has to be caught first: it fails both range comparisons below and would reach the
        // cast, which is undefined for it.
        if (std::isnan(x)) {
            *out = 0;
        } else if (x <= static_cast<double>(lo)) {
            *out = lo;
        } else if (x >= static_cast<double>(hi)) {
            *out = hi;
        } else {
            *out = static_cast<int32_t>(x);
        }
    } else {
        // Compared in 64 bits before narrowing, so 2^40 gives 2147483647 and not its low 32 bits.
        const int64_t x = value->integer;
        *out = x < lo ? lo : x > hi ? hi : static_cast<int32_t>(x);
    }
    return true;
}

// Integers beyond 2^53 in magnitude may be rounded to a nearby double.
bool splug_number_get_real(splug_value_ref value, double* out) {
    if (value == nullptr || value->kind != SPLUG_VALUE_NUMBER || out == nullptr) return false;
    *out = value->is_real != 0 ? value->real : static_cast<double>(value->integer);
    return true;
}

bool splug_boolean_get(splug_value_ref value, bool* out) {
    if (value == nullptr || value->kind != SPLUG_VALUE_BOOLEAN || out == nullptr) return false;
    *out = value->integer != 0;
    return true;
}

}  // extern "C"
