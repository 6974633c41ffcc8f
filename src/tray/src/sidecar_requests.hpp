#pragma once

// The tray's two kinds of request to the sidecar, over the program's blocking HTTP client.
// Only the status and the body matter here; failures keep the client's description.

#include <chrono>
#include <expected>
#include <string>

namespace sonmerith::tray {

struct SidecarAnswer {
    long status = 0;
    std::string body;
};

// GET `url` with no body and no extra headers; `timeout` bounds the whole request. A body over
// 1 MiB is refused with the client's too-big text.
std::expected<SidecarAnswer, std::string> sidecar_get(const std::string& url, std::chrono::milliseconds timeout);

// POST `body` to `url` with "Content-Type: application/json"; `timeout` bounds the whole request.
// The caller wants only the status: an answer whose body passes 1 MiB is cut off there and
// still answers its status, with an empty body.
std::expected<SidecarAnswer, std::string> sidecar_post_json(const std::string& url, const std::string& body,
                                                            std::chrono::milliseconds timeout);

}  // namespace sonmerith::tray
