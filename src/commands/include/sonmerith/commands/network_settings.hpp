#pragma once

// Where the two network commands go and whom they trust. The program uses the build's fixed
// addresses and the system's trust store; only tests and the command harness replace them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace sonmerith::commands {

// The update manifest's fixed address: "https://{host}/latest.json", the host a build setting
// (SONMERITH_UPDATE_HOST).
std::string update_manifest_url();

struct NetworkSettings {
    // The catalog mirror's base address (the catalog client's `mirror_url`).
    std::string mirror_url;
    // The update manifest's address.
    std::string manifest_url;
    // One more certificate authority (a PEM file) trusted beside the system's store.
    std::optional<std::filesystem::path> extra_ca_file;
    // The manifest exchange's one time-out.
    std::chrono::milliseconds manifest_timeout{8000};

    // The program's own: the build's addresses, the system's store alone, 8 s.
    static NetworkSettings built_in();
};

}  // namespace sonmerith::commands
