# Stream wrapper layers (raw data, CRC checker, encrypter) and the packer layer.
add_library(lyrengine_streams STATIC
    stream_memory.cpp stream_manager.cpp stream_rawdata.cpp stream_crc.cpp stream_scrambler.cpp
    packer_layer.cpp packer_encoder.cpp packer_decoder.cpp packer_record.cpp)
target_include_directories(lyrengine_streams PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_streams PUBLIC lyrcommon_log)

lyr_add_gtest(lyrengine_streams_tests
    SOURCES tests/stream_layers_test.cpp tests/stream_readers_test.cpp tests/packer_test.cpp
    LIBS lyrengine_streams lyrengine_records)

lyr_add_fuzz(fuzz_stream_read
    SOURCES tests/fuzz_stream_read.cpp
    LIBS lyrengine_streams
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/stream_corpus)

lyr_add_benchmark(bench_stream_packer
    SOURCES tests/bench_stream_packer.cpp
    LIBS lyrengine_streams lyr_testsupport)

lyr_add_fuzz(fuzz_packer_roundtrip
    SOURCES tests/fuzz_packer_roundtrip.cpp
    LIBS lyrengine_streams lyrengine_records
    RUNS 500)
