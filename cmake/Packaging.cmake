# What the Debian package installs, and the package itself (CPack DEB; run by
# scripts/package). Hosts look for plug-ins in /usr/lib/vst3 and /usr/lib/lv2,
# and for presets shared by all users in /usr/share/vst3/presets/<vendor>/<plug-in>.

get_target_property(vst3_bundle Corvalline_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(lv2_bundle Corvalline_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
set(linux_files "${PROJECT_SOURCE_DIR}/packaging/linux")
set(generated "${PROJECT_BINARY_DIR}/packaging")

# For scripts/package, which names the Windows installer and zip after it.
file(WRITE "${generated}/version" "${PROJECT_VERSION}\n")

install(DIRECTORY "${vst3_bundle}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${lv2_bundle}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:Corvalline_Standalone>" DESTINATION bin RENAME corvalline)
install(TARGETS corvalline-render RUNTIME DESTINATION bin)
install(DIRECTORY "${CORVALLINE_VST3_PRESET_DIR}/" DESTINATION share/vst3/presets/Tarnwick/Corvalline
        FILES_MATCHING PATTERN "*.vstpreset")
install(FILES "${linux_files}/corvalline.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/resources/corvalline.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${linux_files}/copyright" DESTINATION share/doc/corvalline)

# Manual pages and the changelog, compressed as Debian policy wants them.
set(compressed "")
foreach(page corvalline.1 corvalline-render.1)
    configure_file("${linux_files}/${page}" "${generated}/${page}" @ONLY)
    list(APPEND compressed "${generated}/${page}")
endforeach()
configure_file("${linux_files}/changelog" "${generated}/changelog" @ONLY)
list(APPEND compressed "${generated}/changelog")
list(TRANSFORM compressed APPEND .gz OUTPUT_VARIABLE compressed_outputs)

foreach(file IN LISTS compressed)
    add_custom_command(OUTPUT "${file}.gz"
        COMMAND gzip -9nkf "${file}"
        DEPENDS "${file}"
        VERBATIM)
endforeach()
add_custom_target(corvalline-package-docs ALL DEPENDS ${compressed_outputs})

install(FILES "${generated}/corvalline.1.gz" "${generated}/corvalline-render.1.gz" DESTINATION share/man/man1)
install(FILES "${generated}/changelog.gz" DESTINATION share/doc/corvalline)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalline)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "Tarnwick <support@tarnwick.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarnwick.example/corvalline")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bus compressor plug-in (VST3, LV2 and standalone)")
# CPack indents the lines and marks the empty one as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvalline is a feed-forward peak compressor for mix, drum and vocal busses,
with a ratio-dependent soft knee, automatic program-dependent release, a
detector high-pass filter, stereo link, dry/wet mix and 1x to 8x
oversampling at one fixed latency.

This package holds the VST3 and LV2 plug-ins with twelve factory presets
for hosts' preset browsers, the standalone program and the offline render
tool corvalline-render.")
# Library dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries at run time, where dpkg-shlibdeps cannot see
# them; the windows need them, rendering and plug-in hosting without a window do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/StripPackageFiles.cmake")
set(CPACK_CORVALLINE_STRIP "${CMAKE_STRIP}")

# CPack names the machine's own architecture unless told otherwise.
if(CORVALLINE_ARM64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

include(CPack)
