/*
 * Stamps each new notification mail with its construction time in whole seconds.
 */
#include "NotifyMailItem.h"

#include "DruTime.h"

namespace Uvra {

NotifyMailItem::NotifyMailItem() : createdAt(static_cast<uint32_t>(DruTime().toTimeT())) {}

}  // namespace Uvra
