# Build helpers shared by every module of the suite.

include(GoogleTest)

function(lyr_setup_test_frameworks)
    set(GTEST_SRC /usr/src/googletest)
    if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SRC}; run ./suite setup")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    find_package(benchmark QUIET)
    if(benchmark_FOUND)
        set(LYR_HAVE_BENCHMARK ON CACHE INTERNAL "")
    else()
        message(STATUS "Google Benchmark for i386 not found: benchmarks are not built")
        set(LYR_HAVE_BENCHMARK OFF CACHE INTERNAL "")
    endif()
endfunction()

# Includes every *.cmake fragment of the current source directory, then adds
# every direct subdirectory that holds a CMakeLists.txt, both in name order, so
# a new component needs no edit elsewhere. A fragment defines one component's
# targets and tests, with paths relative to the folder (tests/...).
macro(lyr_add_subdirs)
    file(GLOB _lyr_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
    list(SORT _lyr_fragments)
    foreach(_lyr_fragment ${_lyr_fragments})
        include(${_lyr_fragment})
    endforeach()
    _lyr_add_child_dirs()
endmacro()

function(_lyr_add_child_dirs)
    file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# Where the test tools built for the build machine's own architecture go
# (testkit/support/host).
set(LYR_HOST_TOOLS_DIR ${PROJECT_BINARY_DIR}/testkit/host-tools)

# The library that carries the monitor device's requests (ioctl) from
# programs qemu-user runs to the device stand-in (testkit/device).
set(LYR_DEVICE_REQUEST_BRIDGE ${PROJECT_BINARY_DIR}/testkit/device/liblyrkit_requestbridge.so)

# lyr_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One ctest test per GoogleTest case, named Suite.Case. Tests that meet the
# device stand-in (they link lyrkit_device_client) have qemu-user preload the
# request bridge into the programs it runs; only qemu-user reads the setting,
# so programs the kernel runs itself never load it.
function(lyr_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        LYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LYR_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(properties "")
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(lyrkit_device_client IN_LIST ARG_LIBS)
        list(APPEND properties ENVIRONMENT "QEMU_SET_ENV=LD_PRELOAD=${LYR_DEVICE_REQUEST_BRIDGE}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()

# lyr_add_benchmark(NAME SOURCES ... [LIBS ...]): a Google Benchmark program,
# built with the rest and run on demand (./suite bench NAME). Not a test.
function(lyr_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT LYR_HAVE_BENCHMARK)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# lyr_add_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir] [RUNS n])
# SOURCES define LLVMFuzzerTestOneInput; the suite's own driver feeds it
# mutated and random inputs from a fixed seed. ctest runs a short smoke pass;
# `NAME --seconds 60` runs longer.
function(lyr_add_fuzz name)
    cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_RUNS)
        set(ARG_RUNS 3000)
    endif()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testkit/fuzz/fuzz_driver.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(corpus_args)
    if(ARG_CORPUS)
        set(corpus_args ${ARG_CORPUS})
    endif()
    add_test(NAME ${name}.smoke COMMAND ${name} --runs ${ARG_RUNS} ${corpus_args})
    set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz)
endfunction()
