# The engine core: the core object with its work area and function
# interface, and the loading of base sets and base files.
add_library(lyrengine_core STATIC
    base_boundary.cpp base_functions.cpp base_work.cpp work_area_copies.cpp
    base_file.cpp base_file_check.cpp base_file_index.cpp file_match_index.cpp base_set.cpp)
target_include_directories(lyrengine_core PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_core PUBLIC lyrengine_linker lyrengine_cache lyrengine_records lyrengine_io)

lyr_add_gtest(lyrengine_core_tests
    SOURCES tests/core_test_sink.cpp tests/base_work_test.cpp tests/base_set_test.cpp
            tests/base_file_index_test.cpp tests/set_line_test.cpp
    LIBS lyrengine_core lyr_basekit_writer lyr_testsupport)
# The loader tests carry the base kit's code modules.
add_dependencies(lyrengine_core_tests basekit_modules)

lyr_add_fuzz(fuzz_base_load
    SOURCES tests/fuzz_base_load.cpp
    LIBS lyrengine_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/base_corpus
    RUNS 3000)

lyr_add_benchmark(bench_base_load
    SOURCES tests/bench_base_load.cpp
    LIBS lyrengine_core lyr_basekit_writer lyr_testsupport)
