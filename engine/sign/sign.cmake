# Signature check of signed data files.
find_package(Threads REQUIRED)
add_library(lyrengine_sign STATIC
    sign_sha1.cpp
    sign_mont.cpp
    sign_text.cpp
    sign_params.cpp
    sign_key.cpp
    sign_verify.cpp
    sign_blocks.cpp
    sign_check.cpp
    sign_file.cpp)
target_include_directories(lyrengine_sign PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_sign PUBLIC lyrengine_io)

lyr_add_gtest(lyrengine_sign_tests
    SOURCES
        tests/sha1_test.cpp
        tests/mont_test.cpp
        tests/text_test.cpp
        tests/key_test.cpp
        tests/check_test.cpp
        tests/stream_test.cpp
        tests/file_test.cpp
    LIBS lyrengine_sign lyrkit_signer lyr_testsupport Threads::Threads)

lyr_add_fuzz(lyrengine_sign_fuzz
    SOURCES tests/sign_fuzz.cpp
    LIBS lyrengine_sign
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz_corpus
    RUNS 3000)

lyr_add_benchmark(bench_sign_check
    SOURCES tests/sign_bench.cpp
    LIBS lyrengine_sign lyrkit_signer lyr_testsupport)
