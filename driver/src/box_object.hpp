#pragma once

// Object 2, the box. Its name and acquired flag persist in the host's storage.

#include "audio_object.hpp"

#include <cstdint>
#include <span>

namespace sonmerith::driver {

class BoxObject final : public AudioObject {
public:
    BoxObject();

    // ---- Getters (not real-time safe: they take the state mutex) --------------------------

    // 'lnam': a new reference to the box name.
    splug_value_ref CopyName() const;
    // 'bxon'
    bool IsAcquired() const;

    // ---- Setters (not real-time safe) -----------------------------------------------------

    // 'lnam': stores and persists the name; 'nope' for a null or non-string value.
    splug_status SetName(splug_value_ref name, PendingHostCalls& pending);
    // 'bxon': stores and persists the flag when it changes.
    void SetAcquired(bool acquired, PendingHostCalls& pending);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;
};

}  // namespace sonmerith::driver
