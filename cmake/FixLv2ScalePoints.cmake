# JUCE 7.0.5 writes the LV2 scale points of every discrete parameter as
# normalised values (0, 0.333333, ...), while the parameter's range is in plain
# units. A host then offers "8x" as the plain value 1, which selects 2x. This
# rewrites the scale points of integer-ranged choice parameters to their plain
# values minimum, minimum + 1, ... (toggles, ranged 0..1, are already right).
# Usage: cmake -DTTL=<dsp.ttl> -P FixLv2ScalePoints.cmake
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${TTL}")
    message(FATAL_ERROR "No LV2 description at ${TTL}")
endif()

file(READ "${TTL}" text)
# CMake lists split on semicolons; protect Turtle's, then split into statements.
string(REPLACE ";" "<sc>" text "${text}")
string(REPLACE " .\n\n" " .\n\n;" statements "${text}")

function(rewrite_scale_points statement minimum maximum out_var)
    set(result "")
    set(rest "${statement}")
    set(index 0)

    while(TRUE)
        string(FIND "${rest}" "rdf:value " pos)
        if(pos EQUAL -1)
            break()
        endif()
        math(EXPR numberStart "${pos} + 10")
        string(SUBSTRING "${rest}" 0 ${numberStart} head)
        string(SUBSTRING "${rest}" ${numberStart} -1 rest)
        string(REGEX REPLACE "^[-0-9.e]+" "" rest "${rest}")
        math(EXPR value "${minimum} + ${index}")
        string(APPEND result "${head}${value}")
        math(EXPR index "${index} + 1")
    endwhile()

    math(EXPR expected "${maximum} - ${minimum} + 1")
    if(index EQUAL expected)
        set(${out_var} "${result}${rest}" PARENT_SCOPE)
    else()
        set(${out_var} "${statement}" PARENT_SCOPE)
    endif()
endfunction()

set(fixed "")
foreach(statement IN LISTS statements)
    if(statement MATCHES "lv2:scalePoint" AND NOT statement MATCHES "lv2:toggled"
       AND statement MATCHES "lv2:minimum ([0-9]+) <sc>")
        set(minimum "${CMAKE_MATCH_1}")
        if(statement MATCHES "lv2:maximum ([0-9]+)[ \t]")
            rewrite_scale_points("${statement}" ${minimum} ${CMAKE_MATCH_1} statement)
        endif()
    endif()
    string(APPEND fixed "${statement}")
endforeach()

string(REPLACE "<sc>" ";" fixed "${fixed}")
file(WRITE "${TTL}" "${fixed}")
