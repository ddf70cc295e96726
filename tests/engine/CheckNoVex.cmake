# cmake -DOBJDUMP=<objdump> -DFILES=<object or archive>[,...] -DALLOWED=<regex> -P CheckNoVex.cmake
# Fails if any object, or archive member, whose name does not match ALLOWED
# holds a VEX-encoded (AVX) instruction: code built for every x86-64 CPU must
# not use them, whatever the compiler chose to inline or vectorise.
string(REPLACE "," ";" files "${FILES}")
set(faults)

foreach(file IN LISTS files)
    execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} could not read ${file}")
    endif()

    # One piece per object: an archive lists each member under its own header.
    string(REGEX REPLACE "\n([^\n]+):[ \t]+file format" "\n@@\\1@@" listing "${listing}")
    string(REGEX MATCHALL "@@[^@]+@@[^@]*" objects "${listing}")

    foreach(object IN LISTS objects)
        string(REGEX MATCH "^@@([^@]+)@@" header "${object}")
        set(name "${CMAKE_MATCH_1}")

        if(name MATCHES "${ALLOWED}")
            continue()
        endif()

        # AT&T mnemonics of VEX instructions start with v; any ymm register is AVX.
        string(REGEX MATCH "\n[ \t]*[0-9a-f]+:[ \t]+(v[a-z0-9]+[^\n]*|[^\n]*%ymm[^\n]*)" vex "${object}")

        if(vex)
            string(STRIP "${vex}" vex)
            list(APPEND faults "${name}: ${vex}")
        endif()
    endforeach()
endforeach()

if(faults)
    string(REPLACE ";" "\n  " shown "${faults}")
    message(FATAL_ERROR "VEX instructions outside the AVX2 kernels:\n  ${shown}")
endif()

message(STATUS "no VEX instructions outside the AVX2 kernels")
