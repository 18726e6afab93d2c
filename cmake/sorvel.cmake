# Each top-level folder is one library: its sources are every .cpp below it except tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp), the executable's main.cpp and the files named by EXCLUDE
# (paths relative to the folder); its tests form one binary. In a unity build the sources named
# by ALONE (relative paths too) are compiled one by one, each an object of its own in the archive.

function(sorvel_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE;ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|/main)\\.cpp$")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs "${dir}/${excluded}")
  endforeach()
  if(NOT srcs)
    set(srcs "${CMAKE_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${srcs}" "")
  endif()
  add_library(${name} STATIC ${srcs})
  foreach(alone IN LISTS ARG_ALONE)
    set_source_files_properties("${dir}/${alone}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  # Every library goes into the full program, a shared module (app/CMakeLists.txt). Calls inside
  # it are bound at link time, as in an executable, so the code need not allow for interposing.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# Sources that only tests compile (the test bodies, their drivers and helpers) may build at their
# own optimisation level, SORVEL_TEST_OPTIMIZE, after the build type's. The sanitized test build
# takes -Og there: such a source, mostly large bodies of assertions, then compiles in a half to
# two thirds of its time at -O1, while the code under test, and so almost all of a test's running
# time, stays at the build type's level. The sanitizers and -Werror apply to both alike.
set(SORVEL_TEST_OPTIMIZE "" CACHE STRING
  "Optimisation option of test-only sources, after the build type's (empty: the build type's)")
function(sorvel_test_sources target)
  if(SORVEL_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${SORVEL_TEST_OPTIMIZE})
  endif()
endfunction()

# Every test that may start the program or a peer runs under this: a HOME and XDG folders of its
# own, made for the run and removed after it, so the suite leaves the user's folders as they were.
set(SORVEL_WITH_HOME "${PROJECT_SOURCE_DIR}/tests/with_home.sh")

# One GoogleTest binary per library. CTest runs it as SHARDS processes, each taking every
# SHARDS-th case (GoogleTest's own sharding): a sanitized binary of several hundred megabytes
# costs most of a second to start and end, which once per case was a large share of the whole
# run. Every case still runs in a process that ran only cases of its own binary; a failing
# shard's output names its cases. `GTEST_FILTER=Suite.* scripts/test -L <label>` runs a few.
function(sorvel_tests name label dir)
  cmake_parse_arguments(ARG "" "SHARDS" "LIBS" ${ARGN})
  if(NOT SORVEL_TESTS)
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  sorvel_test_sources(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  sorvel_fast_start(${name})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    math(EXPR n "${i} + 1")
    add_test(NAME ${name}.${n}of${ARG_SHARDS} COMMAND "${SORVEL_WITH_HOME}" $<TARGET_FILE:${name}>
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name}.${n}of${ARG_SHARDS} PROPERTIES LABELS ${label} TIMEOUT 1800
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# A test executable started many times: linked at a fixed address, so the loader has none of
# its millions of relative relocations to apply at each start (a third of a second per start
# of the sanitized test binaries).
function(sorvel_fast_start target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()
