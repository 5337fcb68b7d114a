#pragma once
#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruArchive;
class DruStream;
class DruTime;

// Expands a strftime-like format for one DruTime. "%p" prints the formatter's own am or pm text
// when that text is not empty. A "%" that no conversion letter follows ends the process.
class DruTimeFormatter : public DruObject {
public:
    DruTimeFormatter() = default;
    DruTimeFormatter(const DruString& format, const DruString& am, const DruString& pm);
    ~DruTimeFormatter() override;

    DruString formatTime(const DruTime& time) const;

    const DruString& format() const { return _format; }
    const DruString& am() const { return _am; }
    const DruString& pm() const { return _pm; }

    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    DruString toString() const override;

private:
    DruString _format;
    DruString _am;
    DruString _pm;
};

}  // namespace Uvra
