# The kit's complete signed bases directory: vendor file, the three set files
# and signed base files. The build writes it to testkit/bases, the suite's
# default test bases.
add_library(lyr_basekit_basesdir STATIC kit_bases_dir.cpp)
target_include_directories(lyr_basekit_basesdir PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyr_basekit_basesdir PUBLIC lyr_basekit_writer lyr_basekit_objproc lyr_basekit_containers lyrkit_vendorfile lyrkit_signer)
target_compile_definitions(lyr_basekit_basesdir PRIVATE LYR_BASEKIT_MODULE_DIR="${LYR_BASEKIT_MODULE_DIR}")
add_dependencies(lyr_basekit_basesdir basekit_modules)

add_executable(lyrkit_bases kit_bases_main.cpp)
target_link_libraries(lyrkit_bases PRIVATE lyr_basekit_basesdir)

set(LYR_TEST_BASES_DIR ${PROJECT_BINARY_DIR}/testkit/bases CACHE INTERNAL "the suite's default test bases")
add_custom_command(OUTPUT ${LYR_TEST_BASES_DIR}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${LYR_TEST_BASES_DIR}
    COMMAND lyrkit_bases ${LYR_TEST_BASES_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${LYR_TEST_BASES_DIR}.stamp
    DEPENDS lyrkit_bases
        ${LYR_BASEKIT_MODULE_DIR}/objproc_entries.obj ${LYR_BASEKIT_MODULE_DIR}/objproc_appended.obj
        ${LYR_BASEKIT_MODULE_DIR}/objproc_boot.obj ${LYR_BASEKIT_MODULE_DIR}/containers_inflate.obj
        ${LYR_BASEKIT_MODULE_DIR}/containers_crc.obj
        ${LYR_BASEKIT_MODULE_DIR}/containers_pack.obj ${LYR_BASEKIT_MODULE_DIR}/containers_zip.obj
        ${LYR_BASEKIT_MODULE_DIR}/containers_mail.obj ${LYR_BASEKIT_MODULE_DIR}/containers_volumes.obj
    COMMENT "Kit test bases in ${LYR_TEST_BASES_DIR}"
    VERBATIM)
add_custom_target(lyrkit_test_bases ALL DEPENDS ${LYR_TEST_BASES_DIR}.stamp)
