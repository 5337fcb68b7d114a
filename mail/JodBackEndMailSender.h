#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "DruLooper.h"
#include "DruRecursiveLock.h"
#include "NotifyMailItem.h"
#include "SmtpSettings.h"

namespace Uvra {

class CSmtp;

// The thread that sends the notification mail about printers: producers queue one item per
// recipient; each round sends every queued item in its own SMTP session with the stored SMTP
// settings and drops it whatever the outcome (no retry, no record of the failure).
//
// Owner: the device server. It hands over the stored TB_SMTP row before it runs the thread and
// again whenever the row changes, and at shut-down calls quit() and join() after its sockets are
// closed; items still queued then are lost.
//
// The SMTP conversations run outside _lock, so a producer on an I/O worker never waits for a mail
// server; only taking the front item and removing it hold the lock.
class JodBackEndMailSender : public DruLooper {
public:
    static constexpr uint32_t PERIOD_MS = 60000;
    // Items a busy or unreachable mail server may leave queued; later ones are dropped.
    static constexpr size_t MAX_QUEUED_ITEMS = 10000;
    static constexpr uint32_t MAIL_TEXT_NUMBER = 602;
    // The mail text (subject and body line) is cut to this many UTF-16 units, well inside the
    // client's line buffer.
    static constexpr size_t MAIL_TEXT_MAX_UNITS = 2000;

    JodBackEndMailSender();
    ~JodBackEndMailSender() override = default;

    // Appends a copy at the back of the queue and wakes the thread; any thread.
    void queueMail(const NotifyMailItem& item);
    // Replaces the settings used by every mail sent from now on; any thread.
    void setSmtpSettings(const SmtpSettings& settings);
    size_t queuedCount();

    // The client security for the settings: none without ENABLE_SSL, TLS at once on port 465,
    // STARTTLS otherwise.
    static int securityFor(const SmtpSettings& settings);

    // Seam: called on each client after it is filled and before it sends (tests set the trusted
    // certificates and wait limits here). Set before the thread runs.
    void setClientPreparer(std::function<void(CSmtp&)> preparer) { _preparer = std::move(preparer); }

protected:
    void step() override;

private:
    void sendOne(const NotifyMailItem& item, const SmtpSettings& settings);

    DruRecursiveLock _lock;
    std::vector<NotifyMailItem> _items;  // guarded by _lock; front sent first
    SmtpSettings _smtpSettings;          // guarded by _lock
    std::function<void(CSmtp&)> _preparer;
};

} // namespace Uvra
