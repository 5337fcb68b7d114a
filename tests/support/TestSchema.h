#pragma once

#include <string>

#include "TestDatabase.h"

namespace Uvra::test {

// Databases of the test server that hold the product's schema at its current table versions
// before the code under test starts on them. The first caller on a server makes a template with
// the database manager (once per schema; callers in other processes wait for it); every other
// database is a copy of it.
//
// Creating 42 tables is slow and serializes the parallel test processes on the shared server, so
// the server keeps a pool of copies ("vek_pool_<template's hash>_<n>"). A test takes one with
// `takeCopy`: it is reserved by a named lock of the test's admin connection and so is free again
// when that connection closes, also when the test's process dies. Whoever takes a copy next puts
// it back to the template's state before handing it out: connections still using it are killed,
// a copy whose tables, columns, keys or options differ from the template's is made anew, and
// otherwise every table gets the template's rows and auto-increment counter back (rows and
// counters are all a test can change short of the schema).
class TestSchema {
public:
    // A database equal to the template, reserved for `db` until `db` goes (its name is not
    // dropped by `db`). "" with the reason in `error` when there is none.
    static std::string takeCopy(TestDatabase& db, std::string& error);

    // Creates the database `name` as a copy: for a test that needs a second copy or a name of
    // its own (each costs the 42 tables). False, with the reason in `error`, when not.
    static bool createCopy(TestDatabase& db, const std::string& name, std::string& error);

    // The template's name: it changes with the schema's definitions.
    static std::string templateName();
};

}  // namespace Uvra::test
