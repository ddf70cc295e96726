# Corrects the Turtle files that JUCE 7.0.5 writes into an LV2 bundle, so that
# lv2_validate accepts them and hosts show the parameters as they are:
# - parameters: numbers written as decimals (hosts that read them as floats skip
#   integer literals and show 0), a symbol for hosts that address controls by
#   name, a unit, switches typed atom:Bool and integer-ranged choices atom:Int
#   with their scale points at plain values. LV2 allows port properties on
#   ports only, so the type carries what JUCE's "toggled" and "enumeration"
#   meant. JUCE reads and writes any numeric atom, so the types are safe.
# - the plug-in: its class, typed doap:Project too so that its maintainer and
#   release are in place, no empty homepage or e-mail (an empty IRI is the
#   description file itself), and only the URID map required.
# - the state property that JUCE stores the plug-in's state under: declared.
# - the UI: extension data and features only where they are declared as such.
# Each required edit fails the build when its text is missing, so that another
# JUCE version cannot ship a half-corrected description.
# Usage: cmake -DBUNDLE=<bundle folder> -DUNITS_PROGRAM=<program> [-DUNITS_EMULATOR=<runner>]
#        -P FixLv2Description.cmake
# where the program prints the units as "id=unit,...", a unit being a name from
# the LV2 units vocabulary (units:db) or, for a unit it lacks, the symbol to
# show after the value (":1").
cmake_minimum_required(VERSION 3.22)

foreach(name dsp ui)
    if(NOT EXISTS "${BUNDLE}/${name}.ttl")
        message(FATAL_ERROR "No ${name}.ttl in the LV2 bundle ${BUNDLE}")
    endif()
endforeach()

function(replace_required text_var from to)
    string(FIND "${${text_var}}" "${from}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "FixLv2Description: expected text not found: ${from}")
    endif()
    string(REPLACE "${from}" "${to}" result "${${text_var}}")
    set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

# CMake lists split on semicolons; protect Turtle's, then split into statements.
function(read_statements file out_var)
    file(READ "${file}" text)
    string(REPLACE ";" "<sc>" text "${text}")
    string(REPLACE " .\n\n" " .\n\n;" statements "${text}")
    set(${out_var} "${statements}" PARENT_SCOPE)
endfunction()

function(write_statements file statements)
    string(REPLACE ";" "" text "${statements}")
    string(REPLACE "<sc>" ";" text "${text}")
    file(WRITE "${file}" "${text}")
endfunction()

# JUCE writes the scale points of every discrete parameter as normalised values
# (0, 0.333333, ...) while the range is in plain units: rewrites them to the
# plain values minimum, minimum + 1, ...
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
    if(NOT index EQUAL expected)
        message(FATAL_ERROR "FixLv2Description: ${index} scale points for the range ${minimum} to ${maximum}")
    endif()
    set(${out_var} "${result}${rest}" PARENT_SCOPE)
endfunction()

function(unit_object unit out_var)
    if(unit MATCHES "^units:[a-zA-Z0-9]+$")
        set(${out_var} "${unit}" PARENT_SCOPE)
    else()
        set(${out_var} "[\n\t\ta units:Unit <sc>\n\t\trdfs:label \"${unit}\" <sc>\n\t\tunits:symbol \"${unit}\" <sc>\n\t\tunits:render \"%.2f${unit}\" <sc>\n\t]" PARENT_SCOPE)
    endif()
endfunction()

function(fix_parameter statement out_var)
    if(NOT statement MATCHES "plug:([A-Za-z0-9_]+)\n\ta lv2:Parameter <sc>\n")
        message(FATAL_ERROR "FixLv2Description: cannot read the parameter in: ${statement}")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_0}")

    set(additions "\tlv2:symbol \"${id}\" <sc>\n")
    if(DEFINED unit_${id})
        unit_object("${unit_${id}}" unit)
        string(APPEND additions "\tunits:unit ${unit} <sc>\n")
    endif()
    string(REPLACE "${header}" "${header}${additions}" statement "${statement}")

    if(statement MATCHES "lv2:toggled")
        set(type "atom:Bool")
    elseif(statement MATCHES "lv2:enumeration")
        if(NOT statement MATCHES "lv2:minimum (-?[0-9]+) <sc>")
            message(FATAL_ERROR "FixLv2Description: the choice '${id}' has no whole-numbered minimum")
        endif()
        set(minimum "${CMAKE_MATCH_1}")
        if(NOT statement MATCHES "lv2:maximum (-?[0-9]+)[ \t]")
            message(FATAL_ERROR "FixLv2Description: the choice '${id}' has no whole-numbered maximum")
        endif()
        rewrite_scale_points("${statement}" ${minimum} ${CMAKE_MATCH_1} statement)
        set(type "atom:Int")
    else()
        set(type "")
    endif()

    if(type)
        replace_required(statement "rdfs:range atom:Float" "rdfs:range ${type}")
        string(REGEX REPLACE "\tlv2:portProperty [^\n]*\n" "" statement "${statement}")
    endif()

    string(REPLACE "\t <sc>\n" " <sc>\n" statement "${statement}")
    string(REGEX REPLACE "((lv2:default|lv2:minimum|lv2:maximum|rdf:value) -?[0-9]+)([ \t\n])" "\\1.0\\3"
           statement "${statement}")
    set(${out_var} "${statement}" PARENT_SCOPE)
endfunction()

# The unit table, "id=unit,...".
execute_process(COMMAND ${UNITS_EMULATOR} "${UNITS_PROGRAM}" OUTPUT_VARIABLE units RESULT_VARIABLE units_result)
if(NOT units_result EQUAL 0)
    message(FATAL_ERROR "FixLv2Description: ${UNITS_PROGRAM} failed: ${units_result}")
endif()
string(REPLACE "," ";" unit_entries "${units}")
foreach(entry IN LISTS unit_entries)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)=(.+)$")
        message(FATAL_ERROR "FixLv2Description: malformed unit entry '${entry}'")
    endif()
    set(unit_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# dsp.ttl: the parameters and the plug-in.
read_statements("${BUNDLE}/dsp.ttl" statements)
set(fixed "")
set(plugins 0)
foreach(statement IN LISTS statements)
    if(statement MATCHES "\n\ta lv2:Parameter <sc>\n")
        fix_parameter("${statement}" statement)
    elseif(statement MATCHES "\n\ta lv2:Plugin <sc>\n")
        replace_required(statement "\n\ta lv2:Plugin <sc>\n" "\n\ta lv2:CompressorPlugin , doap:Project <sc>\n")
        # The plug-in's own entry point supplies the options and the block bound
        # that JUCE's wrapper needs when a host gives none (source/host).
        replace_required(statement
            "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable <sc>\n"
            "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength <sc>\n")
        replace_required(statement
            "\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength <sc>\n"
            "\tlv2:requiredFeature urid:map <sc>\n")
        string(REPLACE "\t\tfoaf:homepage <> <sc>\n" "" statement "${statement}")
        string(REPLACE "\t\tfoaf:mbox <> <sc>\n" "" statement "${statement}")
        math(EXPR plugins "${plugins} + 1")
    endif()
    list(APPEND fixed "${statement}")
endforeach()
if(NOT plugins EQUAL 1)
    message(FATAL_ERROR "FixLv2Description: ${plugins} plug-in descriptions in dsp.ttl, expected one")
endif()
# The wrapper stores the whole state under one property of its own, which
# presets use too: declare it, so that it is no undefined term.
list(APPEND fixed "\nplug:StateString\n\ta rdf:Property <sc>\n\trdfs:label \"state\" <sc>\n"
                  "\trdfs:comment \"The plug-in's whole state, encoded in base64.\" .\n")
write_statements("${BUNDLE}/dsp.ttl" "${fixed}")

# ui.ttl: "noUserResize" is a feature, not extension data, and the options
# interface is extension data, not a feature.
file(READ "${BUNDLE}/ui.ttl" text)
replace_required(text "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
                      "\t\topts:interface ,\n\t\tui:resize ;")
replace_required(text "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;")
file(WRITE "${BUNDLE}/ui.ttl" "${text}")
