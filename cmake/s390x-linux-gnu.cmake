# 64-bit IBM Z Linux (big-endian), built with Debian's cross compiler (g++-s390x-linux-gnu). Its
# programs, the tests among them, run under qemu-user, which finds the target's loader and
# libraries under the cross compiler's root (-L); nothing relies on the machine's binfmt settings.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x -L /usr/s390x-linux-gnu)
