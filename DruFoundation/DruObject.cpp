/*
 * Supplies the base behaviour of objects: persistence that does nothing, empty text, and handlers
 * that abort the process. safeCall() runs a step, and for an exception writes a dump and then
 * calls the matching handler. invoke() runs an invocation on the calling thread and reports its
 * progress to an optional listener.
 */
#include "DruObject.h"

#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "DruCrashDump.h"
#include "DruException.h"
#include "DruInvocation.h"
#include "DruMemoryStream.h"
#include "DruString.h"

namespace Uvra {

namespace {

void dumpThread(const std::string& what) {
    const DruString name(u"DruThread");
    DruCrashDump::instance().writeDump(what.c_str(), &name);
}

// typeid on a reference to a polymorphic type names the type actually thrown, not std::exception.
std::string describe(const std::exception& e) { return std::string(typeid(e).name()) + ": " + e.what(); }

} // namespace

DruObject::~DruObject() = default;

// Null means that the object offers no copy, so callers have to test the result.
DruObject* DruObject::clone() const { return nullptr; }
void DruObject::writeToArchive(DruArchive&) {}
void DruObject::readFromArchive(DruArchive&) {}
void DruObject::writeToStream(DruStream&) {}
void DruObject::readFromStream(DruStream&) {}

void DruObject::handleException(DruException&) { DruCrashDump::abortProcess(); }
void DruObject::handleObject(DruObject&) { DruCrashDump::abortProcess(); }
void DruObject::handleStdException(std::exception&) { DruCrashDump::abortProcess(); }
void DruObject::handleUnknown() { DruCrashDump::abortProcess(); }

// Clauses are tried in order, so derived types must stand before their bases, such as
// std::out_of_range before std::logic_error. The dump comes before the handler, which may not
// return; false is reached only when it does.
bool DruObject::safeCall(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (DruException& e) {
        dumpThread(std::string(typeid(e).name()) + ": " + e.toString().toUtf8());
        handleException(e);
    } catch (DruObject& o) {
        dumpThread(std::string(typeid(o).name()) + ": " + o.toString().toUtf8());
        handleObject(o);
    } catch (std::domain_error& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::invalid_argument& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::length_error& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::out_of_range& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::logic_error& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::range_error& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::overflow_error& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::runtime_error& e) {
        // Also takes derived types without a clause of their own, such as std::system_error; the
        // dump still names the thrown type.
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::bad_alloc& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::bad_cast& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::bad_typeid& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::bad_exception& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (std::exception& e) {
        dumpThread(describe(e));
        handleStdException(e);
    } catch (...) {
        dumpThread("unknown exception");
        handleUnknown();
    }
    return false;
}

// Accepts the invocation without writing a result, so invoke() reports state 2 with an empty
// stream.
bool DruObject::performInvocation(DruInvocation&, DruStream&) { return true; }

void DruObject::invoke(uint32_t id, DruInvocation& invocation, DruInvocationListener* listener) {
    // A growable result, so that performInvocation can write its answer.
    DruMemoryStream result;
    result.init(32, true, 0, false);
    auto report = [&](int state) {
        if (!listener) return;
        // Rewound so that the listener reads from the first byte. The stream is local to invoke(),
        // so a listener must not keep a reference to it.
        result.setPosition(0);
        listener->invocationStateChanged(invocation.target(), id, state, result);
    };
    try {
        report(1);
        report(performInvocation(invocation, result) ? 2 : 4);
    } catch (DruException& e) {
        // Drops anything written before the throw, so the listener finds only the exception's
        // stream form.
        result.release();
        result.init(32, true, 0, false);
        e.writeToStream(result);
        report(5);
    }
}

uint64_t DruObject::hash() const { return 0; }

DruString DruObject::toString() const { return DruString(); }

} // namespace Uvra
