// Must not compile: every alternative converts to LiveParam, so a visitor taking one is a
// catch-all too.

#include "sonmerith/audio/live_param.hpp"

int kind_of(const sonmerith::audio::LiveParam& param) {
    return sonmerith::audio::visit_live(param, [](const sonmerith::audio::LiveParam&) { return 1; });
}
