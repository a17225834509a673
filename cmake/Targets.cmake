# A folder's CMakeLists.txt names its target and what that needs; its sources are the folder's.

find_package(PkgConfig REQUIRED)

# The C++ test programs alone, which is all that the sanitizer builds need.
add_custom_target(cxx_tests)

# Adds every folder at or below `tree` that has a CMakeLists.txt.
function(velmar_add_folders tree)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${tree}/CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# The sources of the current folder and of its sub-folders without a target of their own.
function(velmar_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CMakeLists.txt)
  list(REMOVE_ITEM lists CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The standard and third-party headers that most sources include are parsed once, into a
# precompiled header in a target of its own that has just the options that every library and
# program shares; the test programs, built without optimisation, have another. A source still
# includes what it uses: the lint reads every source without them.
set(VELMAR_PRECOMPILED
  <algorithm> <array> <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <ranges> <set> <span> <stop_token> <string> <string_view> <thread> <vector>
  <fmt/core.h> <nlohmann/json.hpp>)
# Their targets compile nothing else; a library needs a source all the same.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/precompiled.cpp CONTENT "")
add_library(precompiled STATIC ${CMAKE_BINARY_DIR}/generated/precompiled.cpp)
target_link_libraries(precompiled PRIVATE base)
target_precompile_headers(precompiled PRIVATE ${VELMAR_PRECOMPILED})

add_library(precompiled_test STATIC ${CMAKE_BINARY_DIR}/generated/precompiled.cpp)
target_link_libraries(precompiled_test PRIVATE base GTest::gmock)
target_compile_options(precompiled_test PRIVATE -O0)
target_precompile_headers(precompiled_test PRIVATE ${VELMAR_PRECOMPILED} <gmock/gmock.h>)

# Links `target` with other targets (USES) and with system libraries by pkg-config name (SYSTEM).
function(velmar_link target)
  cmake_parse_arguments(ARG "" "" "USES;SYSTEM" ${ARGN})
  target_link_libraries(${target} PUBLIC ${ARG_USES})
  foreach(package IN LISTS ARG_SYSTEM)
    string(MAKE_C_IDENTIFIER ${package} id)
    if(NOT TARGET PkgConfig::${id})
      pkg_check_modules(${id} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${package})
    endif()
    target_link_libraries(${target} PRIVATE PkgConfig::${id})
  endforeach()
endfunction()

# velmar_library(<name> [USES targets...] [SYSTEM packages...]): all sources but main.cpp.
function(velmar_library name)
  velmar_sources(sources)
  list(REMOVE_ITEM sources main.cpp)
  add_library(${name} STATIC ${sources})
  velmar_link(${name} ${ARGN})
  target_precompile_headers(${name} REUSE_FROM precompiled)
endfunction()

# velmar_program(<name> <source> [USES ...] [SYSTEM ...]): lands in build/bin/.
function(velmar_program name source)
  add_executable(${name} ${source})
  velmar_link(${name} ${ARGN})
  target_precompile_headers(${name} REUSE_FROM precompiled)
endfunction()

# velmar_test(<name> [USES ...] [SYSTEM ...]): the folder's GoogleTest program, <name>_test.
function(velmar_test name)
  velmar_sources(sources)
  add_executable(${name}_test ${sources})
  velmar_link(${name}_test ${ARGN})
  target_link_libraries(${name}_test PRIVATE test_main)
  # Test bodies run once; optimising them only slows the build.
  target_compile_options(${name}_test PRIVATE -O0)
  target_precompile_headers(${name}_test REUSE_FROM precompiled_test)
  add_dependencies(cxx_tests ${name}_test)
  add_test(NAME ${name} COMMAND ${name}_test --gtest_brief=1)
  # Sanitized code runs several times slower, and the programs that start the application or
  # commands hundreds of times take most of the plain limit without them.
  if(VELMAR_SANITIZE)
    set(limit 1800)
  else()
    set(limit 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS cxx)
endfunction()

# velmar_bench(<name> <source> [USES ...] [SYSTEM ...]): a program that scripts/bench runs.
function(velmar_bench name source)
  velmar_program(${name}_bench ${source} ${ARGN})
  target_link_libraries(${name}_bench PRIVATE bench_support)
endfunction()
