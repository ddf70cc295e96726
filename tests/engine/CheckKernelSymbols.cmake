# cmake -DNM=<nm> -DOBJECT=<object file> -DENTRIES=<name>[,<name>...] -P CheckKernelSymbols.cmake
# Fails unless the object defines exactly its entry points as external symbols,
# and no weak symbols. COFF objects list COMDAT (mergeable) code as ordinary
# external text, which the first rule catches.
execute_process(COMMAND "${NM}" "${OBJECT}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${OBJECT}")
endif()

string(REPLACE "," ";" entries "${ENTRIES}")
string(REPLACE "\n" ";" lines "${listing}")
set(globals)
set(strays)
set(weak)

foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z?]) (.+)$")
        set(type "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")

        if(type MATCHES "^[VvWwu]$")
            list(APPEND weak "${name}")
        elseif(type MATCHES "^[A-TX-Z]$" AND NOT type STREQUAL "U")
            list(APPEND globals "${name}")
            set(known FALSE)

            foreach(entry IN LISTS entries)
                if(name MATCHES "${entry}")
                    set(known TRUE)
                endif()
            endforeach()

            if(NOT known)
                list(APPEND strays "${name}")
            endif()
        endif()
    endif()
endforeach()

set(faults)
list(LENGTH globals count)
list(LENGTH entries expected)

if(strays OR NOT count EQUAL expected)
    string(REPLACE ";" " " shown "${globals}")
    list(APPEND faults "exports more than its entry points: ${shown}")
endif()

if(weak)
    string(REPLACE ";" " " shown "${weak}")
    list(APPEND faults "has weak symbols: ${shown}")
endif()

if(faults)
    string(REPLACE ";" "\n  " shown "${faults}")
    message(FATAL_ERROR "${OBJECT}\n  ${shown}")
endif()

message(STATUS "${OBJECT}: only ${globals}")
