#pragma once

// Where each of a published device's streams stands on the plug-in's clock.
//
// A device of the simulated system is run by its own IO cycle and by the cycle of every
// aggregate that contains it, each on its own clock; each of them reads the device's input and
// writes its mix. Each such stream follows on frame by frame from its previous cycle; the zero
// time stamps place its first cycle, and place it again only when its clock and the plug-in's
// part by a frame or more (the system skipped frames, or the clocks drift).
//
// The places live in a fixed table (real-time: no allocation). A stream beyond kStreamPlaces
// takes the place of the one unseen longest, which is placed anew from the zero time stamps
// when it comes back — at most a frame out.

#include "sonmerith/hal/types.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sonmerith::pluginhost {

class StreamPlaces {
public:
    // The device itself and a few aggregates over it at once.
    static constexpr std::size_t kStreamPlaces = 4;

    // Where `stream`'s cycle whose time maps to `mapped` on the plug-in's clock begins; the
    // caller moves it on by the frames the cycle carried.
    double& place(hal::ObjectId stream, double mapped) {
        Place& p = slot_of(stream);
        if (!p.placed || std::abs(mapped - p.next_position) >= 1.0) {
            p.next_position = std::round(mapped);
            p.placed = true;
        }
        return p.next_position;
    }

    // The plug-in's clock started again: every stream is placed anew.
    void forget() { places_.fill(Place{}); }

private:
    struct Place {
        hal::ObjectId stream = hal::no_object;
        bool placed = false;
        double next_position = 0.0;
        std::uint64_t last_seen = 0;
    };

    Place& slot_of(hal::ObjectId stream) {
        ++seen_;
        Place* chosen = &places_.front();
        for (Place& p : places_) {
            if (p.stream == stream) {
                chosen = &p;
                break;
            }
            if (p.last_seen < chosen->last_seen) chosen = &p;
        }
        if (chosen->stream != stream) *chosen = Place{stream};
        chosen->last_seen = seen_;
        return *chosen;
    }

    std::array<Place, kStreamPlaces> places_{};
    std::uint64_t seen_ = 0;
};

}  // namespace sonmerith::pluginhost
