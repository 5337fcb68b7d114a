/*
 * Holds the exception's out-of-line members; clone makes a new heap object through the copy
 * constructor, for the caller to own.
 */
#include "NullPacketAnalyzerException.h"

namespace Uvra {

NullPacketAnalyzerException::NullPacketAnalyzerException(const DruString& message) : TrevikException(message) {}

NullPacketAnalyzerException::~NullPacketAnalyzerException() = default;

DruObject* NullPacketAnalyzerException::clone() const { return new NullPacketAnalyzerException(*this); }

} // namespace Uvra
