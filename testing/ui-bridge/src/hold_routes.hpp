#pragma once

// The bridge's routes for holding back a command's answers (see command_hold.hpp):
//
//   POST /__bridge/hold    {"command"} → {"ok": true}; 409 {"ok": false, "error"} when the
//                          command is already held or the bridge is quitting
//   POST /__bridge/release {"command"} → {"ok": true, "released": n} (the calls that were
//                          waiting, now going on in order); 409 when the command is not held
//   GET  /__bridge/hold    → {"held": [{"command", "waiting"}]}
//
// A body that is not {"command": text} gets 400. Every answer comes at once: the routes only
// change what later calls of the command do.

#include "command_hold.hpp"

#include <httplib.h>

namespace sonmerith::uibridge {

void mount_hold_routes(httplib::Server& server, CommandHold& hold);

// Ends serving without waiting on held calls: they are let through first, so the server's
// workers (which it joins as it stops) all finish.
void stop_serving(httplib::Server& server, CommandHold& hold);

}  // namespace sonmerith::uibridge
