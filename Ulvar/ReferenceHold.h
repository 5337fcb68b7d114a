#pragma once

#include "SessionContextImpl.h"

namespace Uvra {

// Releases one reference of a context when the scope ends.
class ReferenceHold {
public:
    explicit ReferenceHold(SessionContextImpl* context) : _context(context) {}
    ~ReferenceHold() { _context->release(); }
    ReferenceHold(const ReferenceHold&) = delete;
    ReferenceHold& operator=(const ReferenceHold&) = delete;

private:
    SessionContextImpl* _context;
};

} // namespace Uvra
