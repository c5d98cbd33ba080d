# 64-bit ARM Linux, built with Debian's cross compiler (g++-aarch64-linux-gnu). Its programs,
# the tests among them, run under qemu-user, which finds the target's loader and libraries under
# the cross compiler's root (-L); nothing relies on the machine's binfmt settings.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu)
