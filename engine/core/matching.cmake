# Signature matching of the bases' tables against the work area, and the
# functions and data the engine offers to linked base code.
add_library(lyrengine_matching STATIC
    base_boundary.cpp sector_images.cpp signature_fields.cpp jump_masking.cpp file_signature_scan.cpp base_state_file.cpp)
target_include_directories(lyrengine_matching PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(lyrengine_matching PUBLIC lyrengine_records lyrengine_cache lyrengine_io)

lyr_add_gtest(lyrengine_matching_tests
    SOURCES tests/signature_fields_test.cpp tests/jump_masking_test.cpp tests/file_signature_scan_test.cpp
            tests/base_state_file_test.cpp tests/base_boundary_test.cpp
    LIBS lyrengine_matching lyr_testsupport)
