#pragma once

// A counted reference to an immutable audio-system string, the form in which the UID and the
// name of a device travel through properties.
//
// Like the strings of a real platform, one of these need not offer its text directly: a
// string may lack a direct UTF-8 view (ask for a copy instead), a copy may fail, and the bytes
// need not be valid UTF-8. Readers of device strings must handle all three.
//
// Through a property the string travels as a raw Handle (pointer-sized) carrying one
// reference that the reader owns: wrap it with StringRef::adopt, which releases it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::hal {

class StringRef {
public:
    using Handle = const void*;

    enum class Form {
        direct,      // direct_utf8() gives the bytes
        copy_only,   // direct_utf8() is null; copy_utf8() works
        copy_fails,  // direct_utf8() is null and copy_utf8() fails
    };

    StringRef() = default;  // the null string
    static StringRef create(std::string_view bytes, Form form = Form::direct);

    // Takes over the reference a property handed out (null gives the null string).
    static StringRef adopt(Handle handle);
    // Adds a reference and hands it out as a raw handle (null for the null string); whoever
    // receives it releases it, normally through adopt().
    Handle retain_handle() const;

    StringRef(const StringRef& other);
    StringRef(StringRef&& other) noexcept;
    StringRef& operator=(StringRef other) noexcept;
    ~StringRef();

    bool is_null() const { return data_ == nullptr; }
    explicit operator bool() const { return !is_null(); }

    // The NUL-terminated bytes, or null when the string offers no direct view (or is null).
    const char* direct_utf8() const;

    // Length in characters as the platform counts them (UTF-16 code units of the text; bytes
    // that are not valid UTF-8 count one each).
    std::uint32_t length() const;

    // The most bytes `length` characters can need in UTF-8, without the terminating NUL.
    static std::uint32_t max_utf8_size(std::uint32_t length) { return length * 3; }

    // Copies the bytes and a terminating NUL into `buffer`. False when the string is null,
    // cannot be converted, or the bytes and the NUL do not fit in `capacity`.
    bool copy_utf8(char* buffer, std::size_t capacity) const;

    // Everything above in one call: the direct view, else a copy; nothing when neither works.
    // The bytes are returned as they are; they may not be valid UTF-8.
    std::optional<std::string> bytes() const;

    // Current reference count (for tests that check nothing leaks).
    long use_count() const;

private:
    struct Data;
    explicit StringRef(Data* data) : data_(data) {}
    Data* data_ = nullptr;
};

}  // namespace sonmerith::hal
