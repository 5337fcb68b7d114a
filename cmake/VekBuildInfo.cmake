# Writes OUTPUT: the source of VekBuildInfo with VERSION and the commit of SOURCE_DIR (git, when
# there is one), rewriting it only when its text changes. Run with cmake -P at every build.
set(commit "unknown")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND head)
    set(commit "${head}")
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      string(APPEND commit "+changes")
    endif()
  endif()
endif()
set(source "// Made by the build; do not edit.
#include \"VekBuildInfo.h\"

namespace Uvra {

const char* VekBuildInfo::version() { return \"${VERSION}\"; }
const char* VekBuildInfo::commit() { return \"${commit}\"; }

}  // namespace Uvra
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${OUTPUT}" "${source}")
endif()
