# Windows x64 build, cross-compiled with mingw-w64 (scripts/build-windows):
# image codecs for juce_graphics, the module's version resource, and the check
# of the finished module file.

enable_language(RC)

# Archives only: an import library would tie the module to a DLL that Windows
# does not ship.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# Debian's JUCE links libpng and libjpeg on Linux only; on Windows every target
# that draws with juce_graphics needs them as well.
target_link_libraries(juce_graphics INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)

target_sources(Corvalline_VST3 PRIVATE "${PROJECT_SOURCE_DIR}/resources/windows/Corvalline.rc")

# MinGW writes no separate debug file, so a release module would otherwise
# carry its whole symbol table.
target_link_options(Corvalline_VST3 PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)

if(CORVALLINE_BUILD_TESTS)
    include("${PROJECT_SOURCE_DIR}/cmake/CorvallineKernelCheck.cmake")
    corvalline_add_kernel_symbol_tests(windows)

    set(check_module "${PROJECT_SOURCE_DIR}/tests/windows/CheckModuleFile.cmake")
    set(check_tools "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DWINDRES=${CMAKE_RC_COMPILER}")

    add_test(NAME windows.module-file
        COMMAND "${CMAKE_COMMAND}" "-DMODULE=$<TARGET_FILE:Corvalline_VST3>" ${check_tools}
                -P "${check_module}")

    # The check must report every fault of a module that has them (semicolons
    # would split the pattern into alternatives, hence the dots).
    add_library(corvalline-windows-helper SHARED tests/windows/HelperLibrary.cpp)
    add_library(corvalline-windows-faulty-module MODULE
        tests/windows/FaultyModule.cpp tests/windows/FaultyModule.rc)
    target_link_libraries(corvalline-windows-faulty-module PRIVATE corvalline-windows-helper)

    add_test(NAME windows.module-file-check-reports-faults
        COMMAND "${CMAKE_COMMAND}" "-DMODULE=$<TARGET_FILE:corvalline-windows-faulty-module>"
                ${check_tools} -P "${check_module}")
    set_tests_properties(windows.module-file-check-reports-faults PROPERTIES
        PASS_REGULAR_EXPRESSION
            "not at Corvalline\\.vst3/Contents/x86_64-win/Corvalline\\.vst3.*exports are \\[ExitDll.GetPluginFactory.InitDll.StrayExport\\].*corvalline-windows-helper\\.dll, which is not a Windows system DLL.*FILEVERSION is not 0\\.1\\.0\\.0.*CompanyName is not.*FileVersion is not")
endif()
