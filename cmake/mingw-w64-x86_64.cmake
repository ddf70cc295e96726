# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix-thread
# compilers are required: the win32-thread variant lacks std::mutex and
# std::thread, which JUCE uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CORVALLINE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVALLINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVALLINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVALLINE_MINGW_TRIPLET}-windres)

# Further prefixes with Windows libraries may come in as CMAKE_FIND_ROOT_PATH.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${CORVALLINE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime, so that the module needs nothing but the DLLs that every
# Windows installation has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows programs (the tests) run under Debian's Wine: headless, quiet, in a
# prefix of this build tree's own, without the Mono and Gecko install prompts.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix /usr/lib/wine/wine64)
