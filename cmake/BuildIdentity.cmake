# Writes the build date and the source revision into OUTPUT (a header), only
# when they changed, so that a new commit rebuilds one object. Run at build
# time: cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildIdentity.cmake
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0)
    set(revision "")
  endif()
endif()
if(NOT revision MATCHES "^[0-9a-f]+$")
  # A source tree without git (an archive) still builds.
  set(revision "unknown")
endif()
set(content "#pragma once\n#define QUILLBROOK_BUILD_DATE \"${build_date}\"\n#define QUILLBROOK_REVISION \"${revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
