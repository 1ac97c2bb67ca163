# The content digest: the 8-byte key of a checked file, and the MD5 provider
# it shares with the checked-files database.
add_library(lyrhost_digest STATIC
    md5_provider.cpp digest_file.cpp digest_read_windows.cpp digest_session.cpp content_digest.cpp
    digest_executables.cpp digest_documents.cpp digest_archives.cpp)
target_include_directories(lyrhost_digest PUBLIC ${PROJECT_SOURCE_DIR}/enginehost)
target_link_libraries(lyrhost_digest PUBLIC lyrcommon_log)
target_compile_definitions(lyrhost_digest PRIVATE _FILE_OFFSET_BITS=64)

# Generators of the test files of every format the digest knows.
add_library(lyrhost_digest_fixtures STATIC tests/digest_fixtures.cpp)
target_include_directories(lyrhost_digest_fixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)

lyr_add_gtest(lyrhost_digest_tests
    SOURCES tests/md5_provider_test.cpp tests/digest_test_support.cpp tests/content_digest_test.cpp
            tests/digest_read_windows_test.cpp
            tests/digest_executables_test.cpp tests/digest_formats_test.cpp tests/digest_hostile_test.cpp
    LIBS lyrhost_digest lyrhost_digest_fixtures lyr_testsupport)
target_compile_definitions(lyrhost_digest_tests PRIVATE _FILE_OFFSET_BITS=64)

lyr_add_fuzz(fuzz_content_digest
    SOURCES tests/fuzz_content_digest.cpp
    LIBS lyrhost_digest lyrhost_digest_fixtures
    RUNS 3000)

# Keys of a generated mixed set against md5sum of the same files
# (./suite bench bench_content_digest).
add_executable(lyrhost_digest_tool tests/digest_tool.cpp)
target_link_libraries(lyrhost_digest_tool PRIVATE lyrhost_digest lyrhost_digest_fixtures)
configure_file(tests/bench_content_digest.sh ${CMAKE_CURRENT_BINARY_DIR}/bench_content_digest
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
