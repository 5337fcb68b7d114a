#pragma once

#include <cstdint>

#include "DruObject.h"

namespace Uvra {

// The failure of an SMTP client step: one numeric error code and no text.
class ECSmtp : public DruObject {
public:
    explicit ECSmtp(int32_t code) : _code(code) {}
    ~ECSmtp() override = default;

    int32_t errorCode() const { return _code; }

private:
    int32_t _code;
};

} // namespace Uvra
