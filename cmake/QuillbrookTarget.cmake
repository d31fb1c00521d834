# Warnings are errors on our own code only; Qt and KDE headers come in through
# imported targets and are therefore treated as system headers.
function(quillbrook_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# quillbrook_library(<name> SOURCES ... LINKS ... [PRIVATE_LINKS ...]): one
# library per layer folder. LINKS are what its public headers need; the rest
# goes to PRIVATE_LINKS, so that a layer that uses another names it itself.
function(quillbrook_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  quillbrook_warnings(${name})
endfunction()

# Sanitized code runs several times slower, so the limits that end a hung
# test (ctest's for the whole test, Qt Test's for each test function) grow
# with it.
if(QUILLBROOK_SANITIZE OR QUILLBROOK_TSAN)
  set(QUILLBROOK_TEST_TIME_FACTOR 3)
else()
  set(QUILLBROOK_TEST_TIME_FACTOR 1)
endif()

# quillbrook_test(<name> SOURCES ... LINKS ... [LABELS ...]): one Qt Test
# executable registered with ctest, labelled with its folder under tests/
# (so that a preset can pick, say, the store, mail and auth tests).
function(quillbrook_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test quillbrook_testsupport ${ARG_LINKS})
  quillbrook_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  math(EXPR test_seconds "300 * ${QUILLBROOK_TEST_TIME_FACTOR}")
  math(EXPR function_milliseconds "300000 * ${QUILLBROOK_TEST_TIME_FACTOR}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false;QTEST_FUNCTION_TIMEOUT=${function_milliseconds}"
    TIMEOUT ${test_seconds})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_tests_properties(${name} PROPERTIES LABELS "${folder};${ARG_LABELS}")
endfunction()
