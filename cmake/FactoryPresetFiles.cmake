# The factory presets as files for hosts' own preset browsers, written at build
# time from the plug-in's preset table by a program that links the plug-in's
# code: one .vstpreset per preset in CORVALLINE_VST3_PRESET_DIR, and the LV2
# bundle's presets. Included where the plug-in targets are defined, since the
# LV2 bundle is finished by its own build step. A Linux cross build runs the
# program under its emulator; other cross builds take the files from a native
# build, they are the same.
if(CMAKE_CROSSCOMPILING AND NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CROSSCOMPILING_EMULATOR))
    return()
endif()

add_executable(corvalline-factory-presets "${PROJECT_SOURCE_DIR}/tools/factory-presets/main.cpp")
corvalline_use_shared_code(corvalline-factory-presets)

set(CORVALLINE_VST3_PRESET_DIR "${PROJECT_BINARY_DIR}/factory-presets/vst3"
    CACHE INTERNAL "Folder of the generated .vstpreset files")
set(vst3_presets_stamp "${PROJECT_BINARY_DIR}/factory-presets/vst3.stamp")

add_custom_command(OUTPUT "${vst3_presets_stamp}"
    COMMAND corvalline-factory-presets vst3 "${CORVALLINE_VST3_PRESET_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${vst3_presets_stamp}"
    DEPENDS corvalline-factory-presets
    COMMENT "Writing the factory .vstpreset files"
    VERBATIM)
add_custom_target(corvalline-vst3-presets ALL DEPENDS "${vst3_presets_stamp}")

if(TARGET Corvalline_LV2)
    add_dependencies(Corvalline_LV2 corvalline-factory-presets)
    add_custom_command(TARGET Corvalline_LV2 POST_BUILD
        COMMAND corvalline-factory-presets lv2 "$<TARGET_FILE_DIR:Corvalline_LV2>"
        VERBATIM)
endif()
