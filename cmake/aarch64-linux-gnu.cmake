# Cross build for AArch64 Linux with Debian's cross toolchain (crossbuild-essential-arm64) and
# the :arm64 development packages (libgtest-dev:arm64 and the rest of the "arm64" group of
# tools/debian-packages.txt), which Debian's multiarch layout puts in /usr/lib/aarch64-linux-gnu:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Programs that the build runs on the machine that builds (capnp, help2man) are the host's;
# CMAKE_CROSSCOMPILING_EMULATOR lets CTest and the manual pages run the aarch64 ones (qemu-user,
# with the loader and C library of libc6:arm64 from the system root, see tools/test.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers of the target come from the multiarch directories of the system root;
# programs are looked up on the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

find_program(SC_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(SC_QEMU_AARCH64)
  # "-L /": the loader and the libraries of one C library, those of libc6:arm64.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SC_QEMU_AARCH64};-L;/")
endif()
