/*
 * Tests the base behaviour of DruObject: its defaults, safeCall and invoke. safeCall runs a step,
 * passes whatever is thrown to one of four hooks chosen by type, and leaves a crash dump; a
 * recording subclass and a temporary dump directory make both visible. invoke runs
 * performInvocation and reports its progress to a listener as numbered states, with the result in
 * a stream.
 */
#include "DruObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "DruBadCastException.h"
#include "DruCrashDump.h"
#include "DruInvocation.h"
#include "DruMemoryStream.h"
#include "DruString.h"

using namespace Uvra;
namespace fs = std::filesystem;

namespace {

// Records which hook caught what instead of aborting.
class Recorder : public DruObject {
public:
    // Holds the name of the last hook that ran; the test clears it between steps.
    std::string hook;
    std::string what;
    void handleException(DruException& e) override {
        hook = "exception";
        what = e.message().toUtf8();
    }
    void handleObject(DruObject& o) override {
        hook = "object";
        what = o.toString().toUtf8();
    }
    void handleStdException(std::exception& e) override {
        hook = "std";
        what = e.what();
    }
    void handleUnknown() override { hook = "unknown"; }
};

class ThrownObject : public DruObject {
public:
    DruString toString() const override { return u"thrown object"; }
};

// Both a DruObject and a standard exception: the object hook comes first.
class Both : public DruObject, public std::runtime_error {
public:
    Both() : std::runtime_error("both") {}
    DruString toString() const override { return u"both object"; }
};

// Sends crash dumps to a private directory so they can be counted. DruCrashDump is a process-wide
// instance, so the old path is saved and put back.
class CrashDumpDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart.
        dir = fs::temp_directory_path() / ("drucore-object-" + std::to_string(::getpid()));
        // Removes what an earlier run with the same process id may have left, which would spoil
        // the counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved = DruCrashDump::instance().basePath();
        // The last part, svc, is not a directory but the start of the dump file names.
        DruCrashDump::instance().setBasePath((dir / "svc").string());
    }
    void TearDown() override {
        DruCrashDump::instance().setBasePath(saved);
        fs::remove_all(dir);
    }
    size_t dumpCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
    std::string saved;
};

} // namespace

TEST(DruObjectTest, RootOperations) {
    ThrownObject o;
    EXPECT_EQ(o.clone(), nullptr);
    EXPECT_EQ(o.hash(), 0u);
    // The qualified call bypasses the override in ThrownObject and reaches the root version.
    EXPECT_EQ(static_cast<DruObject&>(o).DruObject::toString(), u"");
}

TEST_F(CrashDumpDir, SafeCallCatchOrderAndDruThreadDumps) {
    // Each row throws one kind of value and names the hook and text expected. Both matches two
    // hooks and must go to the object hook.
    struct Case {
        std::function<void()> step;
        const char* hook;
        const char* what;
    } cases[] = {
        {[] { throw DruBadCastException(u"DruString::toInt32()"); }, "exception", "DruString::toInt32()"},
        {[] { throw ThrownObject(); }, "object", "thrown object"},
        {[] { throw Both(); }, "object", "both object"},
        {[] { throw std::out_of_range("oor"); }, "std", "oor"},
        {[] { throw std::bad_alloc(); }, "std", "std::bad_alloc"},
        {[] { throw 42; }, "unknown", ""},
    };
    Recorder r;
    size_t expectedDumps = 0;
    for (const auto& c : cases) {
        // Cleared so that a hook that did not run cannot pass on the values of the step before.
        r.hook.clear();
        r.what.clear();
        EXPECT_FALSE(r.safeCall(c.step));
        EXPECT_EQ(r.hook, c.hook);
        EXPECT_EQ(r.what, c.what);
        // Each caught throw adds exactly one file, so the count rises in step with the rows.
        EXPECT_EQ(dumpCount(), ++expectedDumps);
    }
    for (auto& e : fs::directory_iterator(dir)) {
        EXPECT_TRUE(e.path().filename().string().starts_with("svc.DruThread.")) << e.path();
    }
    bool ran = false;
    // A step that returns normally gives true and must not leave a dump.
    EXPECT_TRUE(r.safeCall([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(dumpCount(), expectedDumps);
}

TEST(DruObjectDeathTest, RootHookAbortsAfterDump) {
    ThrownObject o;
    // The root's exception hook ends the process, so the call runs in a child process. The empty
    // pattern accepts whatever it prints.
    EXPECT_DEATH(o.safeCall([] { throw DruBadCastException(u"DruString::toUint8()"); }), "");
}

namespace {

// An object whose invocation succeeds, fails or throws as told.
class Performer : public DruObject {
public:
    int outcome = 0; // 0 succeed, 1 fail, 2 throw
    bool performInvocation(DruInvocation&, DruStream& result) override {
        if (outcome == 2) throw DruBadCastException(u"DruString::toInt32()");
        // Written before success or failure is returned, so both outcomes hand the listener a
        // result of length 1.
        result.writeUint8(7);
        return outcome == 0;
    }
};

struct Listener : DruInvocationListener {
    std::vector<std::string> calls;
    // Packs a report into target/id/state/position/length, so one string comparison checks them
    // together.
    void invocationStateChanged(const DruString& target, uint32_t id, int state, DruStream& result) override {
        calls.push_back(target.toUtf8() + "/" + std::to_string(id) + "/" + std::to_string(state) + "/" +
                        std::to_string(result.position()) + "/" + std::to_string(result.length()));
        // In state 5 the result holds the serialized exception instead of the callee's data, and
        // reading it back proves that its message survived.
        if (state == 5) {
            DruException back(u"");
            back.readFromStream(result);
            calls.push_back(back.message().toUtf8());
        }
    }
};

} // namespace

// State 1 is reported before the run with an empty result. Afterwards comes 2 for true, 4 for
// false or 5 for a throw, with the result back at position 0 so that the listener can read it.
TEST(DruObjectTest, InvokeReportsStatesToTheListener) {
    DruInvocation call(u"printer", u"reset");
    struct Case {
        int outcome;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {"printer/9/1/0/0", "printer/9/2/0/1"}},
        {1, {"printer/9/1/0/0", "printer/9/4/0/1"}},
        {2, {"printer/9/1/0/0", "printer/9/5/0/26", "DruString::toInt32()"}},
    };
    for (const auto& c : cases) {
        Performer p;
        p.outcome = c.outcome;
        Listener l;
        p.invoke(9, call, &l);
        EXPECT_EQ(l.calls, c.expected);
        p.invoke(9, call, nullptr); // no listener: runs, reports nothing
    }
}
