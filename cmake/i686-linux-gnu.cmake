# 32-bit x86 Linux (4-byte pointers and size_t), built with Debian's cross compiler
# (g++-i686-linux-gnu), for an x86-64 host: its processor runs the programs itself, under the
# real kernel's 32-bit system calls and resource limits, so no emulator stands between them and
# the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
