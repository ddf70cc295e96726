# Settings shared by every JUCE-based target of the project.

# Debian strips FLAC and Ogg Vorbis from its JUCE, and the plug-in needs neither,
# nor a web browser or libcurl.
set(CORVALLINE_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# For executables that run the processor or the editor: they link the plug-in's
# shared code, which holds the processor, the engine and the JUCE modules,
# instead of compiling the modules again. Only the archive members an
# executable calls are linked in.
function(corvalline_use_shared_code target)
    target_link_libraries(${target} PRIVATE Corvalline)
    target_include_directories(${target} PRIVATE
        "$<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>"
        "${PROJECT_SOURCE_DIR}/source")
    target_compile_definitions(${target} PRIVATE ${CORVALLINE_JUCE_DEFINITIONS}
        $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
endfunction()

# 64-bit ARM has its own kernels (NEON) and none of x86-64's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(CORVALLINE_ARM64 ON)
    # GCC fuses a multiply and an add into one rounding wherever it can there,
    # which x86-64's baseline cannot: kept apart, every scalar filter (JUCE's
    # too) rounds as on x86-64.
    add_compile_options(-ffp-contract=off)
else()
    set(CORVALLINE_ARM64 OFF)
endif()
