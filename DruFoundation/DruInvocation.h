#pragma once
#include "DruArchive.h"
#include "DruMemoryStream.h"
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// A call record: a target name, a selector name and the arguments as top-level items of an
// archive (keys 1, 2, 3, ...) over the invocation's own memory stream.
class DruInvocation : public DruObject {
public:
    DruInvocation();
    DruInvocation(const DruString& target, const DruString& selector);
    DruInvocation(const DruInvocation& other);
    DruInvocation& operator=(const DruInvocation& other);
    ~DruInvocation() override;

    const DruString& target() const { return _target; }
    const DruString& selector() const { return _selector; }
    void setTarget(const DruString& target) { _target = target; }
    void setSelector(const DruString& selector) { _selector = selector; }

    // The argument archive; write arguments under the keys 1, 2, 3 and on.
    DruArchive& arguments() { return _arguments; }
    const DruMemoryStream& argumentStream() const { return _argumentStream; }

    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    // "target.selector(arg1, arg2, ...)"
    DruString toString() const override;

private:
    void reattach();

    DruString _target;
    DruString _selector;
    DruArchive _arguments;           // over _argumentStream
    DruMemoryStream _argumentStream;
};

}  // namespace Uvra
