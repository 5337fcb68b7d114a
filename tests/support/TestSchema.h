#pragma once

#include <string>

#include "TestDatabase.h"

namespace Uvra::test {

// Databases of the test server that hold the product's schema at its current table versions
// before the code under test starts on them. The first caller on a server makes a template with
// the database manager (once per schema; callers in other processes wait for it), and every
// database is a copy of it: much quicker than building the tables anew each time.
class TestSchema {
public:
    // Creates the database `name` as such a copy. False, with the reason in `error`, when not.
    static bool createCopy(TestDatabase& db, const std::string& name, std::string& error);

    // The template's name: it changes with the schema's definitions.
    static std::string templateName();
};

}  // namespace Uvra::test
