# Tree streams, tree files and memory images of property trees.
add_library(lyrengine_treestream STATIC
    treestream_writer.cpp
    treestream_reader.cpp
    treestream_file.cpp
    treestream_memory.cpp)
target_include_directories(lyrengine_treestream PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_treestream PUBLIC lyrengine_proptree lyrengine_streams lyrengine_io lyrcommon_log)

lyr_add_gtest(lyrengine_treestream_tests
    SOURCES
        tests/proptree_test_hooks.cpp
        tests/proptree_dump.cpp
        tests/treestream_support.cpp
        tests/treestream_layout_test.cpp
        tests/treestream_roundtrip_test.cpp
        tests/treestream_badinput_test.cpp
    LIBS lyrengine_treestream lyr_testsupport)

lyr_add_fuzz(fuzz_treestream_load
    SOURCES tests/fuzz_treestream_load.cpp
    LIBS lyrengine_treestream
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/treestream_corpus)
