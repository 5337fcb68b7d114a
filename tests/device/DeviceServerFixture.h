#pragma once

// The device server on loopback with a real printer list and database: texts of the test's in the
// string table (the saved ones come back afterwards), an inquiry ring, and the server's keys.
#include "VekBackEndServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "../store/VekDbManagerFixture.h"
#include "DiscoveredPrinter.h"
#include "DruRSAKeyManager.h"
#include "VekDeviceManager.h"
#include "VekInquiryQueue.h"
#include "VekStringTable.h"
#include "VekUserManager.h"

namespace Uvra::test {

template <class Server>
class DeviceServerFixture : public VekDbManagerFixture {
protected:
    void SetUp() override
    {
        VekDbManagerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        saved = stringTable;
        setTexts();
        auto database = std::shared_ptr<VekBackEndDbManager>(&manager, [](VekBackEndDbManager*) {});
        devices = std::make_shared<VekDeviceManager>(manager);
        inquiries = makeInquiries();
        server = makeServer();
        server->setServices({database, devices, inquiries, users});
        server->setKeyTexts(serverKeys.publicKey(), serverKeys.privateKey());
        server->iocpDispatcher().setPollInterval(200);
        server->start(0, htonl(INADDR_LOOPBACK));
        port = server->iocpDispatcher().listeningPort();
    }
    void TearDown() override
    {
        if (server) server->stop();
        server.reset();
        if (!saved.empty()) stringTable = saved;
        VekDbManagerFixture::TearDown();
    }

    // The texts the test's log rows show.
    virtual void setTexts() = 0;
    // By default the ring runs on the test's clock, `now`.
    virtual std::shared_ptr<VekInquiryQueue> makeInquiries()
    {
        return std::make_shared<VekInquiryQueue>([this] { return now.load(); });
    }
    virtual std::unique_ptr<Server> makeServer()
    {
        if constexpr (std::is_constructible_v<Server, int32_t, int32_t, int32_t>)
            return std::make_unique<Server>(8, 2, 120000);
        else
            return std::make_unique<Server>();
    }

    // A printer's auth key, made from its serial number (at most 32 characters).
    static std::string testAuthKey(const std::string& serial)
    {
        std::string key = "00112233445566778899aabbccddeeff";
        return key.substr(0, key.size() - serial.size()) + serial;
    }
    // Lists a label printer with that auth key, as discovery would; its key.
    uint64_t registerTestPrinter(const std::string& serial)
    {
        DiscoveredPrinter entry;
        entry.serialNumber = DruString(serial);
        entry.emulation = 0x30;
        entry.printerType = 0x33;
        entry.connectionType = 0x32;
        devices->registerDiscovered(entry, DruString(testAuthKey(serial)), DruString());
        return devices->keyOfSerial(DruString(serial));
    }

    template <class Condition>
    static bool eventually(const Condition& condition)
    {
        for (int i = 0; i < 1500; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::atomic<uint32_t> now{1000};  // the inquiry queue's clock, moved by the tests
    std::map<uint32_t, DruString> saved;
    DruRSAKeyManager serverKeys{1024};
    std::shared_ptr<VekUserManager> users;  // none unless the test sets them before SetUp
    std::shared_ptr<VekDeviceManager> devices;
    std::shared_ptr<VekInquiryQueue> inquiries;
    std::shared_ptr<Server> server;
    int port = 0;
};

}  // namespace Uvra::test
