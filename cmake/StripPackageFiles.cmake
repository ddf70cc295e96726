# CPack pre-build script: strips every ELF file staged for the package, with
# the options Debian's own packaging uses, with the build's own strip program,
# which knows the target's machine code.
if(CPACK_CORVALLINE_STRIP)
    set(strip_program "${CPACK_CORVALLINE_STRIP}")
else()
    set(strip_program strip)
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(
            COMMAND "${strip_program}" --strip-unneeded --remove-section=.comment --remove-section=.note "${file}"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
