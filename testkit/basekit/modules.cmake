# The base kit's module builder: compiles the C sources of test code modules
# into i386 COFF objects (the form the bases carry their code in) and checks
# each object with basekit_modcheck before it may be used.
#
#   lyr_add_base_module(NAME SOURCE file.c [IMPORTS name...] [DEPENDS header...])
#
# gives ${LYR_BASEKIT_MODULE_DIR}/NAME.obj, built by the target
# basekit_modules. A module is one translation unit.

find_program(LYR_MODULE_CC i686-w64-mingw32-gcc)
if(NOT LYR_MODULE_CC)
    message(FATAL_ERROR "i686-w64-mingw32-gcc not found: run ./suite setup (package gcc-mingw-w64-i686)")
endif()

set(LYR_BASEKIT_MODULE_DIR ${PROJECT_BINARY_DIR}/testkit/basekit/modules)
set(LYR_BASEKIT_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/modules/include)

# Freestanding code the engine links itself: no PIC, no stack protector, no
# unwind tables, no builtins (nothing from a C library may be pulled in), no
# stack probes; statics always get data (the engine fills space without data
# with '0' bytes); tentative definitions stay common blocks, which the engine
# allocates; the stack is kept 16-byte aligned for calls into the engine.
set(LYR_MODULE_CFLAGS
    -O2 -std=c11 -Wall -Wextra -Werror
    -ffreestanding -fno-pic -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-builtin
    -fno-zero-initialized-in-bss -fcommon -fno-ident -mno-stack-arg-probe
    -mpreferred-stack-boundary=4 -mincoming-stack-boundary=4)

add_executable(basekit_modcheck module_check.cpp)
target_link_libraries(basekit_modcheck PRIVATE lyrengine_linker)

add_custom_target(basekit_modules ALL)

function(lyr_add_base_module name)
    cmake_parse_arguments(ARG "" "SOURCE" "IMPORTS;DEPENDS" ${ARGN})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE})
    set(object ${LYR_BASEKIT_MODULE_DIR}/${name}.obj)
    set(imports)
    foreach(import ${ARG_IMPORTS})
        list(APPEND imports --import ${import})
    endforeach()
    set(depends)
    foreach(header ${ARG_DEPENDS})
        list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    endforeach()
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${LYR_BASEKIT_MODULE_DIR}
        COMMAND ${LYR_MODULE_CC} ${LYR_MODULE_CFLAGS} -I${LYR_BASEKIT_INCLUDE} -c ${source} -o ${object}.tmp
        COMMAND basekit_modcheck ${object}.tmp ${imports}
        COMMAND ${CMAKE_COMMAND} -E rename ${object}.tmp ${object}
        DEPENDS ${source} ${depends} ${LYR_BASEKIT_INCLUDE}/lyrbase.h basekit_modcheck
        COMMENT "Base module ${name}"
        VERBATIM)
    add_custom_target(basekit_module_${name} DEPENDS ${object})
    add_dependencies(basekit_modules basekit_module_${name})
endfunction()

lyr_add_base_module(link_probe SOURCE modules/link_probe.c)
lyr_add_base_module(data_table SOURCE modules/data_table.c IMPORTS _Probe_Version)
