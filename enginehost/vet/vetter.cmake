# The checked-file cache over the SFDB database.
add_library(lyrhost_vetter STATIC vetter.cpp)
target_include_directories(lyrhost_vetter PUBLIC ${PROJECT_SOURCE_DIR}/enginehost)
target_link_libraries(lyrhost_vetter PUBLIC lyrhost_digest lyrenginehost_sfdb)

lyr_add_gtest(lyrhost_vetter_tests
    SOURCES tests/vetter_test.cpp
    LIBS lyrhost_vetter lyrhost_digest_fixtures lyr_testsupport)
