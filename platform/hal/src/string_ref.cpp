/*
 * Keeps a string in a heap block that its owners share and count by hand. create makes the block
 * with one reference and measures its UTF-16 length once; copies add a reference, moves hand
 * theirs over, and the destructor that drops the last one deletes the block. The form stored
 * beside the bytes decides whether a reader gets a direct pointer, has to copy, or gets nothing.
 */
#include "sonmerith/hal/string_ref.hpp"

#include <atomic>
#include <cstring>
#include <utility>

namespace sonmerith::hal {

struct StringRef::Data {
    std::atomic<long> references{1};
    std::string bytes;
    Form form = Form::direct;
    std::uint32_t length = 0;
};

namespace {

// UTF-16 code units of well-formed UTF-8 sequences; every byte that does not start a
// well-formed sequence counts as one.
std::uint32_t utf16_length(std::string_view text) {
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC2) {
            length = 2;
        }
        // The range check comes first, so a sequence cut off by the end of the text is not read
        // past it.
        bool whole = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!whole || lead >= 0xF5 || (lead >= 0x80 && lead < 0xC2)) length = 1;
        // A four-byte sequence is a code point above U+FFFF and takes a surrogate pair, hence two
        // units.
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

StringRef StringRef::create(std::string_view bytes, Form form) {
    auto* data = new Data;
    data->bytes.assign(bytes);
    data->form = form;
    data->length = utf16_length(bytes);
    return StringRef(data);
}

// Takes over the reference the handle already carries and adds none, so a handle from
// retain_handle must be adopted exactly once.
StringRef StringRef::adopt(Handle handle) { return StringRef(static_cast<Data*>(const_cast<void*>(handle))); }

StringRef::Handle StringRef::retain_handle() const {
    if (data_ != nullptr) data_->references.fetch_add(1, std::memory_order_relaxed);
    return data_;
}

StringRef::StringRef(const StringRef& other) : data_(other.data_) {
    if (data_ != nullptr) data_->references.fetch_add(1, std::memory_order_relaxed);
}

StringRef::StringRef(StringRef&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

// The parameter already owns its reference, so a swap is enough: the old block is released when
// other is destroyed, and self-assignment needs no special case.
StringRef& StringRef::operator=(StringRef other) noexcept {
    std::swap(data_, other.data_);
    return *this;
}

StringRef::~StringRef() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release ordering makes the other owners' earlier writes visible before the delete.
    if (data_ != nullptr && data_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete data_;
    }
}

const char* StringRef::direct_utf8() const {
    if (data_ == nullptr || data_->form != Form::direct) return nullptr;
    return data_->bytes.c_str();
}

std::uint32_t StringRef::length() const { return data_ == nullptr ? 0 : data_->length; }

bool StringRef::copy_utf8(char* buffer, std::size_t capacity) const {
    if (data_ == nullptr || data_->form == Form::copy_fails || buffer == nullptr) return false;
    if (data_->bytes.size() + 1 > capacity) return false;
    std::memcpy(buffer, data_->bytes.data(), data_->bytes.size());
    buffer[data_->bytes.size()] = '\0';
    return true;
}

std::optional<std::string> StringRef::bytes() const {
    if (const char* direct = direct_utf8(); direct != nullptr) return std::string(data_->bytes);
    if (data_ == nullptr || data_->form == Form::copy_fails) return std::nullopt;
    return data_->bytes;
}

long StringRef::use_count() const { return data_ == nullptr ? 0 : data_->references.load(std::memory_order_relaxed); }

}  // namespace sonmerith::hal
