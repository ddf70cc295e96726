# Cross-compiles for Linux on 64-bit ARM with Debian's aarch64-linux-gnu
# compilers and the arm64 libraries of multiarch (scripts/build-arm64 installs
# both). Programs the build runs, such as JUCE's LV2 description writer, and
# the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CORVALLINE_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CORVALLINE_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORVALLINE_ARM64_TRIPLET}-g++)

# Multiarch: libraries and CMake packages under /usr/lib/aarch64-linux-gnu,
# headers shared in /usr/include; pkg-config reads only the arm64 files.
set(CMAKE_LIBRARY_ARCHITECTURE ${CORVALLINE_ARM64_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CORVALLINE_ARM64_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/run-arm64")
