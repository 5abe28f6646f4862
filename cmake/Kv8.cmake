# Helpers shared by every part of the tree.

set(KV8_NSRUN ${CMAKE_SOURCE_DIR}/tests/system/nsrun)

# Qt makes /tmp/runtime-<user> for a program started without XDG_RUNTIME_DIR
# and leaves it there. A test gets a runtime folder of the build tree
# instead, private to the user, made before the first test and removed after
# the last (a CTest fixture, also when a few tests are run).
set(KV8_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
function(kv8_test_runtime name)
  get_property(added GLOBAL PROPERTY KV8_TEST_RUNTIME_ADDED)
  if(NOT added)
    set_property(GLOBAL PROPERTY KV8_TEST_RUNTIME_ADDED TRUE)
    add_test(NAME kv8_test_runtime_setup COMMAND sh -c "rm -rf \"$1\" && mkdir -m 700 \"$1\"" sh
      ${KV8_TEST_RUNTIME_DIR})
    add_test(NAME kv8_test_runtime_cleanup COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV8_TEST_RUNTIME_DIR})
    set_tests_properties(kv8_test_runtime_setup PROPERTIES FIXTURES_SETUP kv8_test_runtime)
    set_tests_properties(kv8_test_runtime_cleanup PROPERTIES FIXTURES_CLEANUP kv8_test_runtime)
  endif()
  get_test_property(${name} ENVIRONMENT env)
  if(NOT env)
    set(env "")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "XDG_RUNTIME_DIR=${KV8_TEST_RUNTIME_DIR};${env}"
    FIXTURES_REQUIRED kv8_test_runtime)
endfunction()

# A test's TIMEOUT is what it needs on a quiet machine (its release build's
# time there, with half again for the spread); CTest gets it times
# KV8_TEST_TIMEOUT_SCALE, so that a machine several times slower (busy, or
# the sanitizer build, which is slower again) runs the test to its end. A
# time-out only bounds a hang: it claims nothing about speed. The need is
# also the test's COST, so that a run without earlier figures (a fresh
# clone) starts the long tests first instead of ending with one of them.
if(KV8_SANITIZE)
  set(kv8_scale 6)
else()
  set(kv8_scale 3)
endif()
set(KV8_TEST_TIMEOUT_SCALE ${kv8_scale} CACHE STRING "Tests' time-outs as a multiple of their quiet-machine needs")
function(kv8_test_timeout name seconds)
  math(EXPR scaled "${seconds} * ${KV8_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${scaled} COST ${seconds})
endfunction()

# kv8_add_test(NAME SOURCES ... LIBS ... [NETNS] [LABELS ...] [ENV ...] [TIMEOUT s])
# One GoogleTest binary, one CTest entry. NETNS runs it in private network,
# mount and pid namespaces (fixed ports, bind mounts, no stray processes).
function(kv8_add_test name)
  if(NOT KV8_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NETNS;NOMAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NOMAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  if(T_NETNS)
    add_test(NAME ${name} COMMAND ${KV8_NSRUN} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_TIMEOUT)
    kv8_test_timeout(${name} ${T_TIMEOUT})
  endif()
  kv8_test_runtime(${name})
endfunction()

# kv8_add_benchmark(NAME SOURCES ... LIBS ...): a program that prints figures.
# Built, never run by CTest: figures on a shared machine are not pass/fail.
function(kv8_add_benchmark name)
  if(NOT KV8_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kv8_add_fuzzer(NAME SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer target,
# built only with KV8_FUZZ (clang). scripts/run-fuzzers runs each briefly.
if(KV8_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(kv8_add_fuzzer name)
  if(NOT KV8_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  if(F_CORPUS)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    file(COPY ${F_CORPUS}/ DESTINATION ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  endif()
endfunction()

# kv8_add_subdirs(dir): every child folder of dir that has a CMakeLists.txt,
# so test groups and stand-ins can be added without editing a shared file.
function(kv8_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
