# Packed base records, the engine's check value and its pointer arrays.
add_library(lyrengine_records STATIC lz_unpack.cpp calc_sum.cpp ptr_array.cpp)
target_include_directories(lyrengine_records PUBLIC ${PROJECT_SOURCE_DIR}/engine)

lyr_add_gtest(lyrengine_records_tests
    SOURCES tests/lz_unpack_test.cpp tests/calc_sum_test.cpp tests/ptr_array_test.cpp
    LIBS lyrengine_records)

lyr_add_fuzz(fuzz_lz_unpack
    SOURCES tests/fuzz_lz_unpack.cpp
    LIBS lyrengine_records
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/lz_corpus)
