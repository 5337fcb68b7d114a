/*
 * Holds the fixed table that turns a peripheral's report key into its display name.
 */
#include "PeripheralTypeEntry.h"

namespace Uvra {

const std::vector<PeripheralTypeEntry>& PeripheralTypeEntry::table() {
    // Built on the first call, under the language's thread-safe static initialisation; callers may
    // keep pointers into it.
    static const std::vector<PeripheralTypeEntry> kinds = {
        {u"label_printer", u"Label Printer"},
        {u"pos_printer", u"POSPrinter"},
        {u"msr", u"MSR"},
        {u"barcode_reader", u"Barcode Reader"},
        {u"rfid", u"RFID"},
        {u"dallas_reader", u"Dallas Reader"},
        {u"nfc", u"NFC"},
        {u"display", u"Customer Display"},
        {u"usb_serial", u"USB Serial"},
        {u"balance", u"Balance"},
        {u"unregistered", u"Unregister Device"},
    };
    return kinds;
}

}  // namespace Uvra
