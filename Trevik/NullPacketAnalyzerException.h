/*
 * Declares an exception that adds no data to TrevikException, so a handler for that base catches
 * it too, and clone copies it with its own type through a base reference.
 */
#pragma once

#include "TrevikException.h"

namespace Uvra {

// A session that has no packet analyser.
class NullPacketAnalyzerException : public TrevikException {
public:
    explicit NullPacketAnalyzerException(const DruString& message = DruString("VekBackEndServerSession::packetAnalyzer"));
    NullPacketAnalyzerException(const NullPacketAnalyzerException& other) = default;
    NullPacketAnalyzerException& operator=(const NullPacketAnalyzerException& other) = default;
    ~NullPacketAnalyzerException() override;
    DruObject* clone() const override;
};

} // namespace Uvra
