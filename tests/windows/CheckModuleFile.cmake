# Checks the Windows module file as a host and the Windows shell see it: in
# its bundle, a 64-bit DLL with exactly the three VST3 entry points, needing no
# DLL beyond those of Windows itself, with the version information of the product.
#
#   cmake -DMODULE=<.vst3 file> -DOBJDUMP=<mingw objdump> -DWINDRES=<mingw windres>
#         -P CheckModuleFile.cmake

cmake_minimum_required(VERSION 3.22)

foreach(input MODULE OBJDUMP WINDRES)
    if(NOT ${input})
        message(FATAL_ERROR "${input} not given")
    endif()
endforeach()

if(NOT EXISTS "${MODULE}")
    message(FATAL_ERROR "no module at ${MODULE}")
endif()

set(problems "")

function(expect_match text regex description)
    if(NOT text MATCHES "${regex}")
        set(problems ${problems} "${description}" PARENT_SCOPE)
    endif()
endfunction()

function(run_tool out_var)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${status}): ${errors}")
    endif()
    set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# The bundle layout that VST3 hosts look for on 64-bit Windows.
expect_match("${MODULE}" "/Corvalline\\.vst3/Contents/x86_64-win/Corvalline\\.vst3$"
             "not at Corvalline.vst3/Contents/x86_64-win/Corvalline.vst3")

run_tool(headers "${OBJDUMP}" -p "${MODULE}")

# PE32+ (64-bit) image flagged as a DLL.
expect_match("${headers}" "Magic[ \t]+020b" "not a PE32+ image")
expect_match("${headers}" "Characteristics 0x[0-9a-fA-F]+\n(\t[^\n]*\n)*\tDLL\n" "not flagged as a DLL")

# Exports: the name table lists one "\t[ n] Name" row per exported name. The
# brackets go first, as CMake does not split lists inside square brackets.
set(export_heading "[Ordinal/Name Pointer] Table\n")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" export_table "${headers}")
string(REPLACE "${export_heading}" "" export_rows "${export_table}")
string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${export_rows}")
list(FILTER exports EXCLUDE REGEX "^$")
list(SORT exports)
if(NOT exports STREQUAL "ExitDll;GetPluginFactory;InitDll")
    list(APPEND problems "exports are [${exports}], expected exactly ExitDll, GetPluginFactory, InitDll")
endif()

# Imports: only DLLs that every 64-bit Windows installation has. A runtime
# DLL of the compiler (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or of a
# third-party library here would make the module fail to load for users.
set(system_dlls
    advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 dwmapi dwrite dxgi gdi32
    imm32 iphlpapi kernel32 msvcrt ntdll ole32 oleaut32 opengl32 rpcrt4 setupapi
    shell32 shlwapi user32 usp10 uxtheme version wininet winmm ws2_32 wsock32)
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${headers}")
if(NOT import_lines)
    list(APPEND problems "no imported DLLs found")
endif()
foreach(line IN LISTS import_lines)
    string(REPLACE "DLL Name: " "" dll_file "${line}")
    string(REGEX REPLACE "\\.[dD][lL][lL]$" "" dll "${dll_file}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls)
        list(APPEND problems "depends on ${dll_file}, which is not a Windows system DLL")
    endif()
endforeach()

# Version resource, read back from the module.
execute_process(COMMAND "${WINDRES}" -i "${MODULE}" -O rc
    OUTPUT_VARIABLE resources ERROR_VARIABLE windres_errors RESULT_VARIABLE windres_status)
if(NOT windres_status EQUAL 0)
    list(APPEND problems "no version resource: ${windres_errors}")
else()
    foreach(field FILEVERSION PRODUCTVERSION)
        expect_match("${resources}" "\n *${field} 0, 1, 0, 0\n" "version resource: ${field} is not 0.1.0.0")
    endforeach()
    foreach(entry "CompanyName|Pelidor" "FileDescription|Corvalline" "ProductName|Corvalline"
                  "FileVersion|0.1.0" "ProductVersion|0.1.0")
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 key)
        list(GET entry 1 value)
        string(FIND "${resources}" "VALUE \"${key}\", \"${value}\"\n" found)
        if(found EQUAL -1)
            list(APPEND problems "version resource: ${key} is not \"${value}\"")
        endif()
    endforeach()
endif()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
list(LENGTH import_lines dll_count)
message(STATUS "exports [${exports}]; ${dll_count} system DLLs; version resource as expected")
