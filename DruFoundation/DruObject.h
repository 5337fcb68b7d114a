#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace Uvra {

class DruArchive;
class DruStream;
class DruInvocation;
class DruString;
class DruException;

// Receives the states of an invocation run by DruObject::invoke:
// 1 started, 2 succeeded, 4 failed, 5 ended by an exception (the result then
// holds the exception's stream form). The result's position is 0 on each call.
class DruInvocationListener {
public:
    virtual ~DruInvocationListener() = default;
    virtual void invocationStateChanged(const DruString& target, uint32_t id, int state,
                                        DruStream& result) = 0;
};

// Root of every class of the system. The virtual operations below keep their
// order; subclasses append new virtual operations after toString().
class DruObject {
public:
    DruObject() = default;
    DruObject(const DruObject&) = default;
    DruObject& operator=(const DruObject&) = default;
    virtual ~DruObject() = 0;

    // A new copy owned by the caller, or null when the class cannot copy itself.
    virtual DruObject* clone() const;
    virtual void writeToArchive(DruArchive& archive);
    virtual void readFromArchive(DruArchive& archive);
    virtual void writeToStream(DruStream& stream);
    virtual void readFromStream(DruStream& stream);

    // Hooks for an exception caught by safeCall(); the root versions abort.
    virtual void handleException(DruException& e);
    virtual void handleObject(DruObject& o);
    virtual void handleStdException(std::exception& e);
    virtual void handleUnknown();

    // Runs one step of this object. Any exception leaving the step writes a
    // "DruThread" crash dump and is then passed to the matching hook.
    // True when the step returned normally, false when a hook returned.
    virtual bool safeCall(const std::function<void()>& step);

    virtual bool performInvocation(DruInvocation& invocation, DruStream& result);
    // Runs the invocation at once; the listener may be null.
    virtual void invoke(uint32_t id, DruInvocation& invocation, DruInvocationListener* listener);

    virtual uint64_t hash() const;
    // The text that the "%@" format prints for this object.
    virtual DruString toString() const;
};

} // namespace Uvra
