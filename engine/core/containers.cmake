# Containers: archives extracted entry by entry and packed executables
# unpacked by the bases' modules, their contents examined as nested objects.
add_library(lyrengine_containers STATIC
    container_archive.cpp container_unpack.cpp container_volume.cpp container_names.cpp
    container_files.cpp)
target_include_directories(lyrengine_containers PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_containers PUBLIC lyrengine_objproc lyrengine_matching lyrengine_core lyrengine_linker
                      lyrengine_cache lyrengine_io lyrengine_sign)

lyr_add_gtest(lyrengine_containers_tests
    SOURCES tests/match_test_sink.cpp tests/match_fixture.cpp tests/containers_fixture.cpp
            tests/containers_archive_test.cpp tests/containers_unpack_test.cpp tests/containers_volume_test.cpp
    LIBS lyrengine_containers lyr_basekit_writer lyrkit_samples_lib lyr_testsupport)
add_dependencies(lyrengine_containers_tests basekit_modules)

# Containers in the object scan, with the kit's bases.
lyr_add_gtest(lyrengine_containers_scan_tests
    SOURCES tests/objproc_sink.cpp tests/objproc_fixture.cpp tests/containers_scan_test.cpp
    LIBS lyrengine_containers lyr_basekit_containers lyr_testsupport)

lyr_add_benchmark(bench_containers
    SOURCES tests/bench_containers.cpp
    LIBS lyrengine_containers lyr_basekit_containers lyr_testsupport)

lyr_add_fuzz(fuzz_containers
    SOURCES tests/fuzz_containers.cpp
    LIBS lyrengine_containers lyr_basekit_containers lyr_testsupport
    RUNS 400)
