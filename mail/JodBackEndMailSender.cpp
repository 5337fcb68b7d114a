#include "JodBackEndMailSender.h"

#include "CSmtp.h"
#include "DruLockGuard.h"
#include "VekLogText.h"
#include "VekStringTable.h"

namespace Uvra {

namespace {

constexpr int IMPLICIT_TLS_PORT = 465;
const char* const SENDER_NAME = "JOD Notification";

} // namespace

JodBackEndMailSender::JodBackEndMailSender() : DruLooper(DruString(u"JodBackEndMailSender"))
{
    setPeriod(PERIOD_MS);
}

void JodBackEndMailSender::queueMail(const NotifyMailItem& item)
{
    {
        DruLockGuard guard(_lock);
        if (_items.size() >= MAX_QUEUED_ITEMS) return;
        _items.push_back(item);
    }
    wake();
}

void JodBackEndMailSender::setSmtpSettings(const SmtpSettings& settings)
{
    DruLockGuard guard(_lock);
    _smtpSettings = settings;
}

size_t JodBackEndMailSender::queuedCount()
{
    DruLockGuard guard(_lock);
    return _items.size();
}

int JodBackEndMailSender::securityFor(const SmtpSettings& settings)
{
    if (settings.ENABLE_SSL == 0) return CSmtp::SECURITY_NONE;
    return settings.PORT == IMPLICIT_TLS_PORT ? CSmtp::SECURITY_TLS : CSmtp::SECURITY_STARTTLS;
}

void JodBackEndMailSender::step()
{
    // Only this thread removes items, so the front taken below is still the front afterwards.
    while (!isStopping()) {
        NotifyMailItem item;
        SmtpSettings settings;
        {
            DruLockGuard guard(_lock);
            if (_items.empty()) {
                suspend();  // a wake from now on shortens the coming sleep
                return;
            }
            item = _items.front();
            settings = _smtpSettings;
        }
        sendOne(item, settings);
        DruLockGuard guard(_lock);
        _items.erase(_items.begin());
    }
}

void JodBackEndMailSender::sendOne(const NotifyMailItem& item, const SmtpSettings& settings)
{
    try {
        CSmtp smtp;
        // The text is the installation's own data: its conversions are read by a formatter that
        // never aborts.
        std::string mailText = VekLogText::formatUpTo(MAIL_TEXT_MAX_UNITS, stringTableText(MAIL_TEXT_NUMBER),
                                                      item.location, item.printerName, item.serialNumber,
                                                      item.ipAddress, item.status)
                                   .toUtf8();
        smtp.setServerHost(settings.HOST.toUtf8());
        smtp.setServerPort(static_cast<uint16_t>(settings.PORT));
        smtp.setAuthenticate(true);
        smtp.setSecurity(securityFor(settings));
        smtp.setLogin(settings.USERNAME.toUtf8());
        smtp.setPassword(settings.PASSWORD.toUtf8());
        smtp.setSenderName(SENDER_NAME);
        smtp.setSenderAddress(settings.FROM_ADDRESS.toUtf8());
        smtp.setSubject(mailText);
        smtp.addRecipient(item.email.toUtf8().c_str());
        smtp.addBodyLine(mailText);
        if (_preparer) _preparer(smtp);
        smtp.sendMail();
    } catch (const ECSmtp&) {
        // The item is dropped; its failure is not recorded.
    } catch (...) {
        // Nothing leaves the sender's thread (memory).
    }
}

} // namespace Uvra
