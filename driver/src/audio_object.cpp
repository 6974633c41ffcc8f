/*
 * Looks a property up in the object's rows before any virtual call, so a derived class has to
 * supply both a row and a matching case in its reader or writer. Size and data requests share
 * `ReadProperty` and differ just in how the sink is set up, which keeps the two answers in step. A
 * write gathers its host calls while it runs, and they are sent after it has succeeded.
 */
#include "audio_object.hpp"

#include "selectors.hpp"

#include <algorithm>

namespace sonmerith::driver {

// Linear search in which the first matching row wins. The pointer refers to the table behind the
// span, so `Rows()` must return storage that outlives the call.
const AudioObject::PropertyRow* AudioObject::FindRow(std::uint32_t selector) const {
    const auto rows = Rows();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const PropertyRow& row) { return row.selector == selector; });
    return found == rows.end() ? nullptr : &*found;
}

bool AudioObject::HasProperty(const splug_property_address& address) const {
    const PropertyRow* row = FindRow(address.selector);
    if (row == nullptr) return false;
    // The row's scope restriction is applied here alone; the other operations look rows up by
    // selector.
    return row->scopes == Scopes::Any || address.scope == SPLUG_SCOPE_INPUT || address.scope == SPLUG_SCOPE_OUTPUT;
}

splug_status AudioObject::IsPropertySettable(const splug_property_address& address, bool& settable) const {
    const PropertyRow* row = FindRow(address.selector);
    if (row == nullptr) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    settable = row->settable;
    return SPLUG_OK;
}

splug_status AudioObject::GetPropertyDataSize(const splug_property_address& address, const Qualifier& qualifier,
                                              std::uint32_t& size) const {
    if (FindRow(address.selector) == nullptr) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    PropertySink sink = PropertySink::ForSize();
    const splug_status status = ReadProperty(address, qualifier, sink);
    // On failure the caller's `size` stays untouched.
    if (status == SPLUG_OK) size = sink.size();
    return status;
}

splug_status AudioObject::GetPropertyData(const splug_property_address& address, const Qualifier& qualifier,
                                          std::uint32_t capacity, std::uint32_t& size, void* data) const {
    if (FindRow(address.selector) == nullptr) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    PropertySink sink = PropertySink::ForData(capacity, data);
    const splug_status status = ReadProperty(address, qualifier, sink);
    if (status == SPLUG_OK) size = sink.size();
    return status;
}

splug_status AudioObject::SetPropertyData(const splug_property_address& address, const Qualifier&, std::uint32_t size,
                                          const void* data) {
    const PropertyRow* row = FindRow(address.selector);
    if (row == nullptr || !row->settable) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    PendingHostCalls pending;
    const splug_status status = WriteProperty(address, size, data, pending);
    // `WriteProperty` has returned by now, so locks scoped inside it are gone before the host is
    // called. After a failed write nothing is sent.
    if (status == SPLUG_OK) pending.Send();
    return status;
}

splug_status AudioObject::ReadProperty(const splug_property_address& address, const Qualifier&,
                                       PropertySink& sink) const {
    switch (address.selector) {
        case sel::BaseClass: return sink.Scalar(GetBaseClass());
        case sel::Class: return sink.Scalar(GetClass());
        case sel::Owner: return sink.Scalar(GetOwner());
        default: return SPLUG_ERROR_UNKNOWN_PROPERTY;
    }
}

// A class that marks a row settable has to override this, or the write is refused despite the row.
splug_status AudioObject::WriteProperty(const splug_property_address&, std::uint32_t, const void*, PendingHostCalls&) {
    return SPLUG_ERROR_UNKNOWN_PROPERTY;
}

}  // namespace sonmerith::driver
