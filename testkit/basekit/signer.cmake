# The base kit's signing tools: domain parameter generation, test keys and
# the signer that appends signature blocks to data files.
add_library(lyrkit_signer STATIC
    kit_bignum.cpp
    kit_domain.cpp
    kit_params.cpp
    kit_keys.cpp
    kit_paramfiles.cpp
    kit_signer.cpp)
target_include_directories(lyrkit_signer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyrkit_signer PUBLIC lyrengine_sign lyrkit_publicfile)

add_executable(lyrkit_genparams kit_genparams.cpp)
target_link_libraries(lyrkit_genparams PRIVATE lyrkit_signer)
add_executable(lyrkit_sign kit_sign_main.cpp)
target_link_libraries(lyrkit_sign PRIVATE lyrkit_signer)
add_executable(lyrkit_keygen kit_keygen_main.cpp)
target_link_libraries(lyrkit_keygen PRIVATE lyrkit_signer)

lyr_add_gtest(lyrkit_signer_tests
    SOURCES
        tests/bignum_test.cpp
        tests/signer_test.cpp
        tests/tools_test.cpp
    LIBS lyrkit_signer lyr_testsupport)
add_dependencies(lyrkit_signer_tests lyrkit_keygen lyrkit_sign)
