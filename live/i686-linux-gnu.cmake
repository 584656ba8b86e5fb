# The toolchain of the live image's updater: a 32-bit, statically linked
# cdrwupd for the PCs of the IDE era (Debian's g++-i686-linux-gnu). The i386
# libcrypto.a comes unpacked from Debian's libssl-dev:i386 into the folder
# CDRW_I386_ROOT names (scripts/live-image.sh does both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

if(NOT CDRW_I386_ROOT)
  message(FATAL_ERROR "CDRW_I386_ROOT: the folder libssl-dev:i386 was unpacked into")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CDRW_I386_ROOT)

# Static throughout: the image has no shared libraries, and the build's own
# tools (fwgen, fwpack) then run on an x86-64 build machine as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CDRW_I386_ROOT}/usr/include/i386-linux-gnu")

set(OPENSSL_ROOT_DIR ${CDRW_I386_ROOT}/usr)
set(OPENSSL_INCLUDE_DIR ${CDRW_I386_ROOT}/usr/include)
set(OPENSSL_CRYPTO_LIBRARY ${CDRW_I386_ROOT}/usr/lib/i386-linux-gnu/libcrypto.a)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# The header-only libraries come from the build machine (live/cmake/).
set(CMAKE_FIND_ROOT_PATH ${CDRW_I386_ROOT} /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(tomlplusplus_DIR ${CMAKE_CURRENT_LIST_DIR}/cmake/tomlplusplus)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cmake/nlohmann_json)
# The build's own tools run where they were built: a static i386 program
# runs as it is on an x86-64 Linux.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env)
