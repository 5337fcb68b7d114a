/*
 * Holds what one post carries and formats it as text; a user value of 255 shows as 0xff.
 */
#include "DruNotification.h"

namespace Uvra {

DruNotification::DruNotification(const DruString& name, DruObject* sender, uintptr_t userValue)
    : _name(name), _sender(sender), _userValue(userValue)
{
}

DruString DruNotification::toString() const
{
    DruString text;
    text.format(u"\"%@\":%@ (0x%x)", &_name, _sender, static_cast<uint32_t>(_userValue));
    return text;
}

} // namespace Uvra
