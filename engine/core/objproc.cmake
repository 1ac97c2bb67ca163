# Object processing: the scan of one file, boot record or memory object
# through the bases' entry routines, with cures, deletes and the result flags.
add_library(lyrengine_objproc STATIC
    object_processing.cpp object_file_branch.cpp object_sector_branch.cpp
    object_entry_calls.cpp object_file_access.cpp file_replacement.cpp scan_work.cpp)
target_include_directories(lyrengine_objproc PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_objproc PUBLIC lyrengine_matching lyrengine_core lyrengine_linker
                      lyrengine_cache lyrengine_io)

lyr_add_gtest(lyrengine_objproc_tests
    SOURCES tests/objproc_sink.cpp tests/objproc_fixture.cpp tests/objproc_file_test.cpp
            tests/objproc_sector_test.cpp tests/objproc_options_test.cpp tests/archive_repeats_test.cpp
    LIBS lyrengine_objproc lyr_basekit_objproc lyr_testsupport)

lyr_add_fuzz(fuzz_objproc_scan
    SOURCES tests/fuzz_objproc_scan.cpp
    LIBS lyrengine_objproc lyr_basekit_objproc
    RUNS 2000)
