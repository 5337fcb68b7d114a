/*
 * Builds the description of a failed socket call from its code, an optional text and the
 * operation's name.
 */
#include "SocketException.h"

#include "SocketApiWrapper.h"

namespace Uvra {

namespace {
// Only a null text is replaced by the system's; an empty one is kept.
DruString textFor(int32_t code, const char* text)
{
    return text ? DruString(text) : DruString(SocketApiWrapper::systemText(code));
}
}  // namespace

SocketException::SocketException(int32_t code, const char* text)
    : DruException(DruString("SocketException"), code, nullptr), _systemText(textFor(code, text))
{
}

SocketException::SocketException(int32_t code, const char* text, const DruString& operation)
    : DruException(operation, code, nullptr), _systemText(textFor(code, text))
{
}

SocketException::~SocketException() = default;

DruObject* SocketException::clone() const { return new SocketException(*this); }

DruString SocketException::toString() const
{
    // Operation "bind", text "in use" and code 10048 give "bind - in use", 10048, quotes included.
    return DruString::withFormat(u"\"%@ - %@\", %d", message(), _systemText, code());
}

}  // namespace Uvra
