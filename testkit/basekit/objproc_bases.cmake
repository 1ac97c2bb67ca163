# The kit's bases for object processing: tables that reach the kit's samples
# and the object-processing modules.
add_library(lyr_basekit_objproc STATIC objproc_kit_bases.cpp)
target_include_directories(lyr_basekit_objproc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyr_basekit_objproc PUBLIC lyr_basekit_writer lyrkit_samples_lib)
target_compile_definitions(lyr_basekit_objproc PUBLIC LYR_BASEKIT_MODULE_DIR="${LYR_BASEKIT_MODULE_DIR}")
add_dependencies(lyr_basekit_objproc basekit_module_objproc_entries basekit_module_objproc_appended
    basekit_module_objproc_boot basekit_module_objproc_stubborn)
