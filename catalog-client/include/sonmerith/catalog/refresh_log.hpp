#pragma once

#include <string_view>

namespace sonmerith::catalog {

// Where a refresh writes its notes.
class RefreshLog {
public:
    virtual ~RefreshLog() = default;
    virtual void note(std::string_view message) = 0;
};

// Each note is one line on standard error: "sonmerith-catalog-client: " and the message.
class StderrLog final : public RefreshLog {
public:
    void note(std::string_view message) override;
};

}  // namespace sonmerith::catalog
