#pragma once

// The console and a printer end to end: HTTPS requests to the front end with the service's
// bindings, the device server on loopback, a real database, and the project's test printer,
// which checks every message the server sends, in order and byte for byte, and answers it.
#include "JodFrontEndBindings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../device/VekDevicePrinter.h"
#include "../device/DeviceServerFixture.h"
#include "DiscoveredPrinter.h"
#include "JodFrontEndServer.h"
#include "SslApiWrapper.h"
#include "TestHttpsClient.h"
#include "TestTls.h"
#include "UserRecord.h"
#include "VekBackEndServer.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra::test {

inline constexpr uint64_t ADMIN = 101;

// The inquiry number of a command's reply; -1 when the reply carries none.
inline int64_t inquiryOf(const HttpsReply& reply)
{
    const std::string tag = "\"inquiry\":\"";
    size_t at = reply.body.find(tag);
    if (reply.status != 200 || at == std::string::npos) return -1;
    return std::stoll(reply.body.substr(at + tag.size()));
}

class ConsolePrinterFixture : public DeviceServerFixture<VekBackEndServer> {
protected:
    ConsolePrinterFixture() { users = std::make_shared<VekUserManager>(); }
    void SetUp() override
    {
        DeviceServerFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        SslApiWrapper::initialize();
        ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, _cert.certificateFile().c_str(),
                                                       _cert.keyFile().c_str()));
        _client = newTrustingClientContext();
        auto database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
        UserRecord admin;
        admin.USER_KEY = ADMIN;
        admin.LOGIN_ID = u"admin";
        admin.USER_PWD = u"admin-pw";
        admin.ACTIVE = true;
        ASSERT_TRUE(manager.saveUser(admin, 0, *users));
        ASSERT_TRUE(manager.loadUsers(*users));
        auto bindings = std::make_shared<JodFrontEndBindings>(database, users, devices, server);
        frontEnd = std::make_unique<JodFrontEndServer>(users, inquiries, bindings);
        frontEnd->listen(0, 3, htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(frontEnd->run(true));
    }
    void TearDown() override
    {
        if (frontEnd) frontEnd->stop();
        frontEnd.reset();
        if (_client) SSL_CTX_free(_client);
        SslApiWrapper::releaseServerContext();
        DeviceServerFixture::TearDown();
    }
    // Every text is its own number, so a log row shows which event wrote it.
    void setTexts() override
    {
        for (uint32_t n = 0; n < 20000; ++n) stringTable[n] = DruString("#" + std::to_string(n));
    }

    // A registered printer that logs in; its first message, the request for all reports, is
    // checked and left unanswered.
    std::unique_ptr<DevicePrinter> connect(const std::string& serial, uint8_t emulation, uint8_t deviceType,
                                           uint8_t connectionType = 0x32)
    {
        uint64_t key = registerPrinter(serial, emulation, deviceType, connectionType);
        auto printer = std::make_unique<DevicePrinter>(server->iocpDispatcher().listeningPort());
        EXPECT_TRUE(printer->establish(authKey(serial), serial));
        std::optional<DeviceFrame> infoAll = printer->readFrame();
        EXPECT_TRUE(infoAll && (infoAll->id == 3098 || infoAll->id == 3097 || infoAll->id == 5098));
        // Its log row is written just after the send.
        const std::string row = "- #" + std::to_string(infoAll ? infoAll->id : 0);
        EXPECT_TRUE(eventually([&] { return logRows(key).back() == row; }));
        return printer;
    }
    uint64_t registerPrinter(const std::string& serial, uint8_t emulation, uint8_t deviceType, uint8_t connectionType)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = emulation;
        entry.printerType = deviceType;
        entry.connectionType = connectionType;
        devices->registerDiscovered(entry, DruString(authKey(serial)), DruString());
        return keyOf(serial);
    }
    static std::string authKey(const std::string& serial)
    {
        std::string key = "00112233445566778899aabbccddeeff";
        return key.substr(0, key.size() - serial.size()) + serial;
    }
    uint64_t keyOf(const std::string& serial) { return devices->keyOfSerial(DruString(serial)); }
    int32_t handleOf(const std::string& serial) { return devices->handleOfKey(keyOf(serial)); }

    HttpsReply post(const std::string& path, const std::string& body)
    {
        return httpsExchange(_client, frontEnd->listeningPort(),
                             "POST " + path + " HTTP/1.1\r\nAuthorization: " + basicAuthorization("admin:admin-pw") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // The command's body names another user: the log must name the authenticated one.
    static std::string keyBody(uint64_t key)
    {
        return "{\"record_key\":\"" + std::to_string(key) + "\",\"login_id\":\"mallory\"}";
    }
    // Posts the command and returns its inquiry number (-1 when the reply carries none).
    int64_t command(const std::string& path, const std::string& body)
    {
        HttpsReply reply = post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return inquiryOf(reply);
    }
    // What the console reads when it polls the inquiry.
    std::string poll(int64_t inquiry)
    {
        HttpsReply reply = post("/info/inquiry/" + std::to_string(inquiry), "");
        const std::string tag = "\"status\":\"";
        size_t at = reply.body.find(tag);
        if (at == std::string::npos) return "<" + reply.body + ">";
        return reply.body.substr(at + tag.size(), reply.body.find('"', at + tag.size()) - at - tag.size());
    }
    bool settlesAt(int64_t inquiry, int32_t state)
    {
        return eventually([&] { return inquiries->state(uint32_t(inquiry)) == state; });
    }
    // "user text" per log row of the printer, oldest first; user "-" for none. Read once the
    // queued writes are in.
    std::vector<std::string> logRows(uint64_t key)
    {
        manager.flushQueuedWrites();
        std::vector<std::string> rows;
        for (const SqlRow& row : db.query("SELECT LOG_USER, LOG_CONTENT FROM " + q("TB_LOG") + " WHERE PRINTER_ID = " +
                                          std::to_string(key) + " ORDER BY ID"))
            rows.push_back(row[0].value_or("-") + " " + row[1].value_or("?"));
        return rows;
    }
    std::vector<std::string> logRowsSince(uint64_t key, size_t count)
    {
        std::vector<std::string> rows = logRows(key);
        return std::vector<std::string>(rows.begin() + std::min(count, rows.size()), rows.end());
    }
    // The stored base row with the settings records' own defaults, a speed and the groups the
    // printer offers.
    void storeBase(uint64_t key, int speed, int supportInterface)
    {
        ASSERT_TRUE(db.exec("INSERT INTO " + q("TB_PRINTER_BASE") + " VALUES (" + std::to_string(key) + ", 0, " +
                            std::to_string(speed) + ", '', '', 0, '', 0, 0, 0, 0, 0, '', '', '', 'no', 1, 0, 'n', " +
                            std::to_string(supportInterface) + ")"));
    }
    std::unique_ptr<JodFrontEndServer> frontEnd;

private:
    TestCertificate _cert;
    SSL_CTX* _client = nullptr;
};

}  // namespace Uvra::test
