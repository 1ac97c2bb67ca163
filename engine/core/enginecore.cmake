# The engine core: the core object with its work area and function
# interface, and the loading of base sets and base files.
add_library(lyrengine_core STATIC
    base_functions.cpp base_work.cpp work_area_copies.cpp
    base_file.cpp base_file_index.cpp base_set.cpp)
target_include_directories(lyrengine_core PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_core PUBLIC lyrengine_linker lyrengine_cache lyrengine_records lyrengine_io)

lyr_add_gtest(lyrengine_core_tests
    SOURCES tests/core_test_sink.cpp tests/base_work_test.cpp
    LIBS lyrengine_core lyr_testsupport)
