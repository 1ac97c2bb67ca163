# The base kit's vendor file: a signed tree file listing extra keys, and
# unsigned and malformed variants.
add_library(lyrkit_vendorfile STATIC kit_vendorfile.cpp)
target_include_directories(lyrkit_vendorfile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyrkit_vendorfile PUBLIC lyrkit_signer lyrengine_treestream)

add_executable(lyrkit_vendor kit_vendor_main.cpp)
target_link_libraries(lyrkit_vendor PRIVATE lyrkit_vendorfile)

lyr_add_gtest(lyrkit_vendorfile_tests
    SOURCES tests/vendorfile_test.cpp
    LIBS lyrkit_vendorfile lyr_testsupport)
add_dependencies(lyrkit_vendorfile_tests lyrkit_vendor)
