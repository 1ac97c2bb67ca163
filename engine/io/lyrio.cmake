# The engine's file layer: disk sectors, Win32-style file calls and memory
# temporary files.
add_library(lyrengine_io STATIC
    disk.cpp
    dos_memory.cpp
    lyrio_file.cpp
    lyrio_names.cpp
    memstore.cpp
    tempfiles.cpp)
target_include_directories(lyrengine_io PUBLIC ${PROJECT_SOURCE_DIR}/engine)

lyr_add_gtest(lyrengine_io_test
    SOURCES
        tests/disk_test.cpp
        tests/loop_device.cpp
        tests/lyrio_file_test.cpp
        tests/lyrio_names_test.cpp
        tests/memfile_test.cpp
        tests/temp_safety_test.cpp
    LIBS lyrengine_io lyr_testsupport)
