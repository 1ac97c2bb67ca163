# The base kit's writers of base files and set files (packed records come
# from the engine's record packer), and the code module of standard entry
# points that the kit's test sets carry.
add_library(lyr_basekit_writer STATIC base_writer.cpp set_writer.cpp)
target_include_directories(lyr_basekit_writer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyr_basekit_writer PUBLIC lyrengine_records lyrengine_streams lyrkit_publicfile)

lyr_add_gtest(lyr_basekit_writer_tests
    SOURCES tests/base_writer_test.cpp tests/set_writer_test.cpp
    LIBS lyr_basekit_writer lyr_testsupport)

lyr_add_base_module(entry_points SOURCE modules/entry_points.c)
