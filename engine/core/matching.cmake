# Signature matching of the bases' tables against the work area, and the
# functions and data the engine offers to linked base code.
add_library(lyrengine_matching STATIC
    base_calls.cpp base_state_file.cpp sector_images.cpp
    signature_fields.cpp jump_masking.cpp file_signature_scan.cpp
    signature_match.cpp whole_file_match.cpp)
target_include_directories(lyrengine_matching PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_matching PUBLIC lyrengine_core lyrengine_linker lyrengine_records lyrengine_cache
                      lyrengine_io)

lyr_add_gtest(lyrengine_matching_tests
    SOURCES tests/signature_fields_test.cpp tests/jump_masking_test.cpp tests/file_signature_scan_test.cpp
            tests/base_state_file_test.cpp tests/base_boundary_test.cpp tests/match_test_sink.cpp
            tests/match_fixture.cpp tests/signature_match_test.cpp tests/base_calls_test.cpp
            tests/file_match_index_test.cpp
    LIBS lyrengine_matching lyr_basekit_writer lyr_testsupport)
# Tests link modules that the base kit's module builder makes.
add_dependencies(lyrengine_matching_tests basekit_modules)

lyr_add_fuzz(fuzz_table_matching
    SOURCES tests/fuzz_table_matching.cpp
    LIBS lyrengine_matching
    RUNS 1500)

lyr_add_benchmark(bench_matching
    SOURCES tests/bench_matching.cpp
    LIBS lyrengine_matching lyr_testsupport)
