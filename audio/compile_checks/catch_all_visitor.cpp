// Must not compile: a visitor with a catch-all would take a new alternative without a word.

#include "sonmerith/audio/live_param.hpp"

int kind_of(const sonmerith::audio::LiveParam& param) {
    return sonmerith::audio::visit_live(param, [](const auto&) { return 1; });
}
