# Writing the kit's files readable by all, whatever the umask.
add_library(lyrkit_publicfile STATIC kit_public_file.cpp)
target_include_directories(lyrkit_publicfile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
