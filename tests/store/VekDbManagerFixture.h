#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestDatabase.h"
#include "TestSchema.h"
#include "VekBackEndDbManager.h"

namespace Uvra::test {

// A `VekBackEndDbManager` started on a fresh database of the test server (a copy of the schema
// template taken from the server's pool, see `TestSchema`), with its credential key in a temporary
// folder that is removed afterwards.
class VekDbManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_TEST_DB();
        ASSERT_TRUE(db.connected()) << db.lastError();
        std::string error;
        name = TestSchema::takeCopy(db, error);
        ASSERT_FALSE(name.empty()) << error;
        char pattern[] = "/tmp/vek-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        manager.setCredentialKeyFile(dir + "/bin/credential.key");
        ASSERT_TRUE(start());
    }
    void TearDown() override {
        manager.shutdown();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    bool start() {
        return manager.initialize(DruString(db.socket()), DruString(u"root"), DruString(), DruString(name));
    }
    // The table qualified with the test database, for the admin connection.
    std::string q(const std::string& table) const { return "`" + name + "`." + table; }
    VekBackEndDbQueryMaker& maker() { return *manager.productQueryMaker(); }

    TestDatabase db;
    std::string name;
    std::string dir;
    VekBackEndDbManager manager;
};

}  // namespace Uvra::test
