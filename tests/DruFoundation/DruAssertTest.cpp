/*
 * Exercises the assertion macro from three sides: a replaceable handler that records what it is
 * given, the routine that cuts a compiler's function signature down to a qualified name, and the
 * default handler, which prints a line, writes a dump and aborts. The handler test passes its
 * results through the globals g_captured and g_assertLine. The default handler ends the process,
 * so it runs only inside death tests, and the parent then inspects the files the children left in
 * a common folder.
 */
#include "DruAssert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DruCrashDump.h"

using namespace Uvra;
namespace fs = std::filesystem;

namespace {

struct Captured {
    DruString expression, message, function, file;
    int32_t line = 0;
    int calls = 0;
} g_captured;

void capture(const DruString& e, const DruString& m, const DruString& f, const DruString& file, int32_t line) {
    // The right-hand side is built in full before the assignment, so the old count is still there
    // to be read.
    g_captured = {e, m, f, file, line, g_captured.calls + 1};
}

int g_assertLine = 0;

class Widget {
public:
    int check(int v) {
        // Names the line directly below, so nothing may be inserted between this statement and the
        // macro.
        g_assertLine = __LINE__ + 1;
        DRUASSERT(v > 0, u"v must be positive");
        return v;
    }
};

fs::path freshDir(const char* name) {
    // The process id keeps parallel runs apart; the removal below clears leftovers if an id is
    // reused.
    fs::path dir = fs::temp_directory_path() / (std::string("drucore-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<fs::path> dumpsIn(const fs::path& dir) {
    std::vector<fs::path> r;
    for (auto& e : fs::directory_iterator(dir)) r.push_back(e.path());
    std::sort(r.begin(), r.end());
    return r;
}

} // namespace

namespace Uvra {
// A template, because GCC and Clang then append the template arguments in brackets to
// __PRETTY_FUNCTION__, and functionName has to drop that tail too.
class Holder {
public:
    template <class T>
    static DruString name(T) {
        return DruAssert::functionName(__PRETTY_FUNCTION__);
    }
};
} // namespace Uvra

TEST(DruAssertTest, ReplaceableHandlerGetsAllParts) {
    DruAssertHandler previous = DruAssert::setHandler(&capture);
    EXPECT_EQ(previous, &DruAssert::report);
    g_captured = {};
    Widget w;
    EXPECT_EQ(w.check(1), 1);
    EXPECT_EQ(g_captured.calls, 0);
    w.check(-1);
    DruAssert::setHandler(nullptr);
    EXPECT_EQ(DruAssert::handler(), &DruAssert::report);
    EXPECT_EQ(g_captured.calls, 1);
    EXPECT_EQ(g_captured.expression, u"v > 0");
    EXPECT_EQ(g_captured.message, u"v must be positive");
    // {anonymous} is GCC's spelling of an unnamed namespace.
    EXPECT_EQ(g_captured.function, u"{anonymous}::Widget::check");
    EXPECT_TRUE(g_captured.file.endsWith(u"DruAssertTest.cpp"));
    EXPECT_EQ(g_captured.line, g_assertLine);
}

TEST(DruAssertTest, FunctionNameDropsReturnTypeAndParameters) {
    EXPECT_EQ(DruAssert::functionName("bool Uvra::DruThread::run(int, const char*)"), u"Uvra::DruThread::run");
    EXPECT_EQ(DruAssert::functionName("Uvra::Foo::Foo()"), u"Uvra::Foo::Foo");
    // The return type itself contains a space and a comma, so cutting at the first space would
    // give the wrong name.
    EXPECT_EQ(DruAssert::functionName("static std::map<int, int> Uvra::X::y(std::pair<int, int>)"), u"Uvra::X::y");
    EXPECT_EQ(Holder::name(1), u"Uvra::Holder::name");
}

TEST(DruAssertDeathTest, ReportPrintsLineWritesNamedDumpAndAborts) {
    const fs::path dir = freshDir("assert");
    const std::string base = (dir / "app").string();
    const std::string number = "_" + std::to_string(DruCrashDump::instance().dumpCount()) + ".dmp";
    EXPECT_DEATH(
        {
            DruCrashDump::instance().setBasePath(base);
            DruAssert::report(u"a < b", u"", u"Uvra::X::y", u"/src/dir/File.cpp", 42);
        },
        "DRUASSERT\\(a < b, \\) - Uvra::X::y \\(File.cpp,42\\)");
    // The message carries a slash and a colon, which must reach the error output unchanged but be
    // replaced in the file name. The TestBody class is generated from the suite and test names, so
    // renaming the test means changing this pattern.
    EXPECT_DEATH(
        {
            DruCrashDump::instance().setBasePath(base);
            DruString nothing;
            DRUASSERT(nothing.length() == 3, u"path a/b:c");
        },
        "DRUASSERT\\(nothing.length\\(\\) == 3, path a/b:c\\) - DruAssertDeathTest_"
        "ReportPrintsLineWritesNamedDumpAndAborts_Test::TestBody \\(DruAssertTest.cpp,[0-9]+\\)");
    auto dumps = dumpsIn(dir);
    ASSERT_EQ(dumps.size(), 2u);
    // Each death test runs in a forked child, so both continue the parent's count.
    const std::string first = dumps[0].filename().string();
    const std::string second = dumps[1].filename().string();
    std::vector<std::string> names{first, second};
    std::sort(names.begin(), names.end());
    // The size check leaves exactly 14 characters for the stamp between the last dot and the
    // number.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return n.starts_with("app.DRUASSERT(a _ b, ) - Uvra__X__y (File.cpp,42).") && n.ends_with(number) &&
               n.size() == std::string("app.DRUASSERT(a _ b, ) - Uvra__X__y (File.cpp,42).").size() + 14 + number.size();
    })) << first << " / " << second;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.find("path a_b_c) - ") != std::string::npos;
    })) << first << " / " << second;
    std::ifstream in(dumps[0]);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("Reason: DRUASSERT("), std::string::npos);
    EXPECT_NE(content.str().find("Stack:"), std::string::npos);
    EXPECT_NE(content.str().find("Memory map:"), std::string::npos);
    fs::remove_all(dir);
}
