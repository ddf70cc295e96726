# cmake -DNM=<nm> -DLOWER=<object,...> -DUPPER=<object,...> -P CheckLayerSymbols.cmake
# Fails when the lower layer's code uses a symbol that only the upper layer's
# code defines, naming each: linking the lower layer would pull the upper one
# in. Weak symbols (inline functions, templates) are every user's own copy and
# tie no layer to another.
function(symbols_of files nm_option types out_var)
    string(REPLACE "," ";" files "${files}")
    execute_process(COMMAND "${NM}" ${nm_option} ${files} OUTPUT_VARIABLE listing RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} could not read ${files}")
    endif()

    string(REPLACE "\n" ";" lines "${listing}")
    set(names)

    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
            set(name "${CMAKE_MATCH_2}")

            if(CMAKE_MATCH_1 MATCHES "^[${types}]$")
                list(APPEND names "${name}")
            endif()
        endif()
    endforeach()

    list(REMOVE_DUPLICATES names)
    set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

symbols_of("${LOWER}" --undefined-only "U" used)
symbols_of("${UPPER}" --defined-only "TDBRG" defined)

set(crossing)

foreach(name IN LISTS defined)
    list(FIND used "${name}" position)

    if(NOT position EQUAL -1)
        list(APPEND crossing "${name}")
    endif()
endforeach()

if(crossing)
    list(JOIN crossing "\n  " names)
    message(FATAL_ERROR "The lower layer uses code of the upper one:\n  ${names}")
endif()
