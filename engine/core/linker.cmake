# Symbol table, COFF code-module linker, names and masks, base-code memory
# and text output.
add_library(lyrengine_linker STATIC
    coff_object.cpp symbol_table.cpp base_memory.cpp base_printf.cpp
    virus_names.cpp name_masks.cpp)
target_include_directories(lyrengine_linker PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_linker PUBLIC lyrengine_records lyrengine_io)

lyr_add_gtest(lyrengine_linker_tests
    SOURCES tests/linker_test_sink.cpp tests/coff_object_test.cpp tests/symbol_table_test.cpp
            tests/base_memory_test.cpp tests/virus_names_test.cpp tests/name_masks_test.cpp
    LIBS lyrengine_linker)
