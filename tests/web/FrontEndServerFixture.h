#pragma once

// The web front end alone over loopback HTTPS: the server with a user list and an inquiry ring of
// the test's and operations of the test's own kind, and a client context that trusts the test's
// certificate.
#include "JodFrontEndServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SslApiWrapper.h"
#include "TestHttpsClient.h"
#include "TestTls.h"
#include "UserRecord.h"
#include "VekInquiryQueue.h"
#include "VekUserManager.h"

namespace Uvra::test {

template <class Operations>
class FrontEndServerFixture : public ::testing::Test {
protected:
    static constexpr int32_t MODE_TLS = 3;

    void SetUp() override
    {
        SslApiWrapper::initialize();
        ASSERT_TRUE(SslApiWrapper::createServerContext(true, nullptr, _cert.certificateFile().c_str(),
                                                       _cert.keyFile().c_str()));
        _client = newTrustingClientContext();
        _users = std::make_shared<VekUserManager>();
        addUsers();
        _inquiries = makeInquiries();
        _ops = std::make_shared<Operations>();
        _server = std::make_unique<JodFrontEndServer>(_users, _inquiries, _ops);
        _server->listen(0, MODE_TLS, htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(_server->run(true));
        _port = _server->listeningPort();
    }
    void TearDown() override
    {
        if (_server) _server->stop();
        _server.reset();
        if (_client) SSL_CTX_free(_client);
        SslApiWrapper::releaseServerContext();
    }

    // The users the server knows from its start.
    virtual void addUsers() = 0;
    // The inquiry ring the server answers from; by default on the ring's own clock.
    virtual std::shared_ptr<VekInquiryQueue> makeInquiries() { return std::make_shared<VekInquiryQueue>(); }

    void addUser(uint64_t key, const char16_t* login, const char16_t* password, bool active)
    {
        UserRecord user;
        user.USER_KEY = key;
        user.LOGIN_ID = login;
        user.USER_PWD = password;
        user.ACTIVE = active;
        _users->addUser(user);
    }

    template <typename Pred>
    static bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TestCertificate _cert;
    SSL_CTX* _client = nullptr;
    std::shared_ptr<VekUserManager> _users;
    std::shared_ptr<VekInquiryQueue> _inquiries;
    std::shared_ptr<Operations> _ops;
    std::unique_ptr<JodFrontEndServer> _server;
    int32_t _port = 0;
};

}  // namespace Uvra::test
