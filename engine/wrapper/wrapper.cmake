# The engine's error codes and their texts, also used by programs that only
# report the engine's errors.
add_library(lyrengine_error STATIC lyrav_error.cpp)
target_include_directories(lyrengine_error PUBLIC ${PROJECT_SOURCE_DIR}/engine)

# The engine wrapper: LyrAvEngine, its events, result lists and errors.
add_library(lyrengine_wrapper STATIC
    lyrav_engine.cpp scan_options.cpp vendor_keys.cpp)
target_include_directories(lyrengine_wrapper PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_wrapper PUBLIC
    lyrengine_objproc lyrengine_containers lyrengine_core lyrengine_sign lyrengine_treestream lyrengine_io
    lyrengine_error lyrcommon_sysroot)

lyr_add_gtest(lyrengine_wrapper_tests
    SOURCES tests/recording_engine.cpp tests/mapping_test.cpp tests/load_test.cpp tests/scan_test.cpp
            tests/cure_safety_test.cpp tests/host_exception_test.cpp tests/hostile_input_test.cpp
    LIBS lyrengine_wrapper lyr_basekit_basesdir lyrkit_samples_lib lyr_testsupport)

lyr_add_fuzz(fuzz_vendor_tree
    SOURCES tests/fuzz_vendor_tree.cpp
    LIBS lyrengine_wrapper
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/vendor_corpus
    RUNS 3000)
