// The device server's notification settings and its status mails: the flags, the recipients,
// and the decision whether a printer's status is mailed.
#include "VekBackEndServer.h"

#include "DruLockGuard.h"
#include "NotifyFlags.h"
#include "NotifyMailItem.h"
#include "PrinterRecord.h"
#include "VekBackEndDbManager.h"
#include "VekDeviceManager.h"
#include "VekUserManager.h"

#include <stdexcept>

namespace Uvra {

// ---- notify settings

const std::vector<DruString>& VekBackEndServer::notifyKeys()
{
    // The order is part of the contract: setNotifySetting and replaceNotifySettings address these
    // words by position. Index 0 is the master switch that notifyStatus tests, and index 14 is
    // "offline". A status text must equal its word here for its flag to apply.
    static const std::vector<DruString> keys = {
        DruString(u"notify on/off"), DruString(u"all"), DruString(u"normal"), DruString(u"paper empty"),
        DruString(u"cover open"), DruString(u"cutter jam"), DruString(u"ribbon out"),
        DruString(u"autosensing error"), DruString(u"tph overheat"), DruString(u"motor overheat"),
        DruString(u"battery overheat"), DruString(u"standby"), DruString(u"battery low"), DruString(u"near end"),
        DruString(u"offline")};
    return keys;
}

void VekBackEndServer::initNotifySettings()
{
    DruLockGuard guard(_lock);
    // emplace leaves an existing entry alone, so a setting stored earlier survives this call; only
    // missing words start as "N".
    for (const DruString& key : notifyKeys()) _notifySettings.emplace(key, DruString(u"N"));
}

void VekBackEndServer::setNotifySetting(int32_t index, const DruString& value)
{
    // Checked while still signed: cast to size_t, -1 would become a huge index.
    if (index < 0 || index >= NOTIFY_KEY_COUNT) throw std::out_of_range("notify setting index");
    DruLockGuard guard(_lock);
    _notifySettings[notifyKeys()[static_cast<size_t>(index)]] = value;
}

DruString VekBackEndServer::notifySetting(const DruString& word)
{
    DruLockGuard guard(_lock);
    auto it = _notifySettings.find(word);
    // Uses find because operator[] would add an empty entry for an unknown word. The caller gets
    // empty text for such a word, whereas notifyStatus treats it as switched on.
    return it == _notifySettings.end() ? DruString() : it->second;
}

void VekBackEndServer::setNotifyRecipients(const std::vector<UserTagNotifyEntry>& recipients)
{
    DruLockGuard guard(_lock);
    _notifyRecipients = recipients;
}

std::vector<UserTagNotifyEntry> VekBackEndServer::notifyRecipients()
{
    DruLockGuard guard(_lock);
    return _notifyRecipients;
}

void VekBackEndServer::replaceNotifySettings(const NotifyFlags& flags, const std::vector<UserTagNotifyEntry>& recipients)
{
    std::vector<UserTagNotifyEntry> copy = recipients;  // made outside the lock
    DruLockGuard guard(_lock);
    // Flags and recipients change under one hold of the lock, and notifyStatus reads both under
    // one hold, so it never combines new flags with old recipients.
    for (size_t i = 0; i < NotifyFlags::COUNT; ++i) _notifySettings[notifyKeys()[i]] = flags.entries[i];
    // The old list ends up in copy, which is declared before the guard and is therefore freed only
    // after the lock is released.
    _notifyRecipients.swap(copy);
}

// Passes a status on only when it differs from the last one recorded: "cover open", "cover open",
// "normal" leads to two notifyStatus calls if the printer stood at "normal" before. The status is
// recorded even when its flag is off, so switching the flag on later sends nothing for a condition
// that already stands.
void VekBackEndServer::notifyStatusChange(uint64_t printerKey, const DruString& status)
{
    bool changed = false;
    if (!_services.devices || !_services.devices->changeByKey(printerKey, [&](PrinterRecord& printer) {
            changed = printer.notifiedStatus != status;
            printer.notifiedStatus = status;
        }))
        return;
    // Called after changeByKey has returned, since notifyStatus goes back to the device manager
    // for the printer's summary.
    if (changed) notifyStatus(printerKey, status);
}

// Makes no comparison, so each call goes on to notifyStatus. Recording "offline" makes the
// printer's next report, such as "normal", count as a change.
void VekBackEndServer::notifyOffline(uint64_t printerKey)
{
    const DruString offline(u"offline");
    if (_services.devices)
        _services.devices->changeByKey(printerKey, [&](PrinterRecord& printer) { printer.notifiedStatus = offline; });
    notifyStatus(printerKey, offline);
}

void VekBackEndServer::notifyStatus(uint64_t printerKey, const DruString& status)
{
    PrinterRecord printer;
    if (!_services.database || !_services.devices || !_services.devices->summaryOfKey(printerKey, printer)) return;
    const DruString off(u"N");
    std::vector<UserTagNotifyEntry> recipients;
    {
        // The recipients are copied so that _lock is free again before the database, user manager
        // and mail sender are called.
        DruLockGuard guard(_lock);
        auto on = [&](const DruString& word) {
            auto it = _notifySettings.find(word);
            return it == _notifySettings.end() || it->second != off;
        };
        // Both the master switch and the status's own word must be on. Anything but "N" counts as
        // on, and so does a word without an entry.
        if (!on(notifyKeys()[0]) || !on(status)) return;
        recipients = _notifyRecipients;
    }
    // The tags as the tag operations left them in memory: no database call here.
    for (uint32_t tag : _services.database->tagsOfPrinter(printerKey)) {
        // One item is queued per matching pair of tag and recipient: a user listed for tags 5 and
        // 7 of a printer that carries both gets two.
        for (const UserTagNotifyEntry& recipient : recipients) {
            if (recipient.tagKey != tag) continue;
            NotifyMailItem item;
            item.printerKey = printerKey;
            item.printerName = printer.NAME;
            item.location = printer.LOCATION;
            item.serialNumber = printer.SERIAL_NUMBER;
            item.ipAddress = printer.IPV4_INTERNAL_ADDRESS;
            item.userId = recipient.userId;
            // Without a user manager the address stays empty and the item is queued all the same.
            item.email = _services.users ? _services.users->emailOf(recipient.userId) : DruString();
            item.tagKey = static_cast<int32_t>(tag);
            item.status = status;
            _mailSender.queueMail(item);
        }
    }
}

} // namespace Uvra
