# Symbol table, COFF code-module linker, names and masks, base-code memory
# and text output.
add_library(lyrengine_linker STATIC
    coff_object.cpp symbol_table.cpp code_module.cpp base_memory.cpp base_printf.cpp
    virus_names.cpp name_masks.cpp)
target_include_directories(lyrengine_linker PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_linker PUBLIC lyrengine_records lyrengine_io lyrengine_cache)

lyr_add_gtest(lyrengine_linker_tests
    SOURCES tests/linker_test_sink.cpp tests/coff_object_test.cpp tests/symbol_table_test.cpp
            tests/code_module_test.cpp tests/kit_module_test.cpp
            tests/base_memory_test.cpp tests/virus_names_test.cpp tests/name_masks_test.cpp
    LIBS lyrengine_linker)
# The kit module tests link objects that the base kit's module builder makes.
add_dependencies(lyrengine_linker_tests basekit_modules)

lyr_add_fuzz(fuzz_coff_link
    SOURCES tests/fuzz_coff_link.cpp
    LIBS lyrengine_linker
    CORPUS ${PROJECT_BINARY_DIR}/testkit/basekit/modules
    RUNS 5000)
add_dependencies(fuzz_coff_link basekit_modules)
