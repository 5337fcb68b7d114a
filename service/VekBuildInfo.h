#pragma once

namespace Uvra {

// What was built: the project's version and the commit of the checkout at build time (with
// "+changes" when files differed from it; "unknown" without git). The source file is made by
// the build.
class VekBuildInfo {
public:
    static const char* version();
    static const char* commit();
};

}  // namespace Uvra
