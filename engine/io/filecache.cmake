# The engine's page cache over lyrio and the executable pages of base code.
add_library(lyrengine_cache STATIC
    checked_open.cpp
    execpages.cpp
    filecache.cpp)
target_include_directories(lyrengine_cache PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_cache PUBLIC lyrengine_io)

lyr_add_gtest(lyrengine_cache_test
    SOURCES
        tests/checked_open_test.cpp
        tests/execpages_test.cpp
        tests/filecache_test.cpp
    LIBS lyrengine_cache lyr_testsupport)

lyr_add_benchmark(bench_filecache
    SOURCES tests/bench_filecache.cpp
    LIBS lyrengine_cache lyr_testsupport)

lyr_add_fuzz(lyrengine_tempfile_ops_fuzz
    SOURCES tests/tempfile_ops_fuzz.cpp
    LIBS lyrengine_cache
    RUNS 400)
