#pragma once

// The plug-in's eleven objects, found by id. Real-time safe.

#include "audio_object.hpp"

namespace sonmerith::driver {

// The object with this id, or null when the id names none of the plug-in's objects.
AudioObject* FindObject(splug_object_id id);

}  // namespace sonmerith::driver
