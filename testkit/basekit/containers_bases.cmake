# The kit's container bases: the container tables and modules, loaded after
# the object-processing base.
add_library(lyr_basekit_containers STATIC containers_kit_bases.cpp)
target_include_directories(lyr_basekit_containers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lyr_basekit_containers PUBLIC lyr_basekit_objproc)
add_dependencies(lyr_basekit_containers basekit_module_containers_inflate basekit_module_containers_crc
    basekit_module_containers_zip
    basekit_module_containers_mail basekit_module_containers_pack basekit_module_containers_volumes)
