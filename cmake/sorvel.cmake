# Each top-level folder is one library: its sources are every .cpp below it except tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp), the executable's main.cpp and the files named by EXCLUDE
# (paths relative to the folder); its tests form one binary.

function(sorvel_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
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
  # Every library goes into the full program, a shared module (app/CMakeLists.txt). Calls inside
  # it are bound at link time, as in an executable, so the code need not allow for interposing.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# One GoogleTest binary per library, each test case a CTest test with the given label.
function(sorvel_tests name label dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT SORVEL_TESTS)
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()
