#!/bin/sh
# Installs this build's Debian packages (the .deb files in BUILD) with dpkg into a
# throwaway copy of this machine's root, and runs the installed chunk-test there, byte for byte:
#   installed_packages.sh BUILD SOURCE WORK CMAKE READELF
#
# The copy is an overlay of / in a mount namespace of its own (unshare -m, as root): its
# changes go to a tmpfs and vanish with the namespace, and this machine's own root and package
# database are never written. dpkg installs the packages there as it would on this machine,
# checking their Depends against what this machine has installed and running their triggers;
# the program then runs inside it (chroot) with the build tree hidden under an empty tmpfs, and
# has no run path of its own, so it can load libchunkmodel only as the packages installed it:
# the SONAME link in the multiarch directory, found through the loader's cache that the
# library's ldconfig trigger updated.
#
# What it shows: the packages install together and the program runs from them; the library
# package's trigger puts the library in the cache, and removing the packages takes it out;
# chunk-test and libchunkmodel-dev depend on libchunkmodel1, so dpkg will not remove it under
# them; a program built against the installed development files links to the shared library,
# and to the static one, through pkg-config and through the CMake package, and runs, and so
# does a user's shared library that links the static one. What it does not show: an install on
# a machine that lacks some of their dependencies (this machine has libc6 and libstdc++6), an
# upgrade from an earlier version, or a system other than this one.
set -eu

if [ "${1:-}" = inside ]; then
  shift
  build=$1 source=$2 work=$3 cmake=$4 readelf=$5
  ns=$work/ns
  root=$ns/root
  mkdir -p "$ns"
  mount -t tmpfs chunk-test-packages "$ns"
  mkdir "$ns/upper" "$ns/work" "$root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$ns/upper,workdir=$ns/work" "$root"
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mkdir "$root/tmp/packages"
  cp "$build"/*.deb "$root/tmp/packages/"
  mount -t tmpfs empty "$root$build"

  in_root() { chroot "$root" "$@"; }
  fail() {
    echo "installed packages: $*" >&2
    exit 1
  }

  in_root sh -c 'dpkg -i /tmp/packages/*.deb' >"$work/dpkg-install.log" 2>&1 ||
    fail "dpkg -i failed: $(cat "$work/dpkg-install.log")"
  [ -z "$(ls -A "$root$build")" ] || fail "the build tree is visible in the root"
  program=$root/usr/bin/chunk-test
  ! "$readelf" -d "$program" | grep -E '\((RPATH|RUNPATH)\)' ||
    fail "the installed chunk-test has a run path"

  # The quit and run paths, through a file and through a pipe.
  for row in "quit|1\\n" "run|2\\n"; do
    out=${row%%|*}
    input=${row#*|}
    for via in file pipe; do
      in_root "$cmake" -DPROGRAM=/usr/bin/chunk-test "-DINPUT=$input" -DVIA=$via -DOUT=$out \
        -DERR= -DSTATUS=0 -DWORK=/tmp/dialogue/$out.$via -P "$source/tests/dialogue.cmake" ||
        fail "the installed chunk-test, $out path through a $via"
    done
  done

  library=$(ls "$build"/libchunkmodel1_*.deb 2>/dev/null || true)
  if [ -n "$library" ]; then
    "$readelf" -d "$program" | grep -q '(NEEDED).*\[libchunkmodel\.so\.1\]' ||
      fail "the installed chunk-test does not load libchunkmodel.so.1"
    # The SONAME link where the library package puts it: the multiarch directory for a build
    # for /usr, /usr/lib for one for another prefix.
    soname_link=$root$(dpkg-deb -c "$library" | awk '{ print $6 }' |
      sed -n 's|^\.\(/.*/libchunkmodel\.so\.1\)$|\1|p')
    [ -L "$soname_link" ] || fail "no SONAME link $soname_link"
    # With /lib a link to /usr/lib, the cache and the loader may name either.
    installed=${soname_link#"$root"}
    pattern="(/usr)?$(echo "${installed#/usr}" | sed 's/\./\\./g')\$"
    in_root ldconfig -p | grep -Eq "libchunkmodel\.so\.1 .*=> $pattern" ||
      fail "libchunkmodel.so.1 is not in the loader's cache as $installed"
    # The object that the loader maps and initialises is the installed one.
    echo 1 | in_root env LD_DEBUG=libs /usr/bin/chunk-test >/dev/null 2>"$work/ld-debug.log" ||
      fail "chunk-test under LD_DEBUG failed: $(cat "$work/ld-debug.log")"
    grep -Eq "calling init: $pattern" "$work/ld-debug.log" ||
      fail "chunk-test did not load $installed: $(cat "$work/ld-debug.log")"

    # A program of another project built against the installed development files, linked to
    # the shared library (chunkmodel.pc) and to the static one (chunkmodel-static.pc), and with
    # CMake to the static one by the README's lines (chunkmodel::chunkmodel_static, the
    # component "static"), each run.
    static_lines=$(sed -n '/^<!-- static library: cmake -->$/,/^```$/p' "$source/README.md" |
      sed '1,2d;$d')
    [ -n "$static_lines" ] || fail "README.md has no lines after <!-- static library: cmake -->"
    mkdir -p "$root/tmp/consumer-cmake"
    cp "$source/tests/consumers/consumer.cpp" "$source/tests/consumers/model_user.cpp" \
      "$source/tests/consumers/model_user.hpp" "$root/tmp/consumer-cmake/"
    printf '%s\n' "cmake_minimum_required(VERSION 3.23)" "project(static_consumer LANGUAGES CXX)" \
      "add_executable(my_engine consumer.cpp model_user.cpp)" "$static_lines" \
      >"$root/tmp/consumer-cmake/CMakeLists.txt"
    in_root sh -c "'$cmake' -S /tmp/consumer-cmake -B /tmp/consumer-cmake/build &&
        '$cmake' --build /tmp/consumer-cmake/build &&
        cp /tmp/consumer-cmake/build/my_engine /tmp/consumer-cmake-static" \
      >"$work/consumer-cmake-static.log" 2>&1 ||
      fail "the README's static CMake lines did not build: $(cat "$work/consumer-cmake-static.log")"
    for link in shared static cmake-static; do
      if [ "$link" != cmake-static ]; then
        pc=chunkmodel
        [ "$link" = shared ] || pc=chunkmodel-static
        in_root sh -c "g++ -std=c++20 \$(pkg-config --cflags $pc) -o /tmp/consumer-$link \
            '$source/tests/consumers/consumer.cpp' '$source/tests/consumers/model_user.cpp' \
            \$(pkg-config --libs $pc)" >"$work/consumer-$link.log" 2>&1 ||
          fail "a consumer linked to the $link library did not build: $(cat "$work/consumer-$link.log")"
      fi
      out=$(in_root /tmp/consumer-$link) || fail "the consumer linked to the $link library: $out"
      [ "$out" = "stone blocks: 1" ] || fail "the consumer linked to the $link library: '$out'"
      loads=no
      ! "$readelf" -d "$root/tmp/consumer-$link" | grep -q '(NEEDED).*\[libchunkmodel\.so\.1\]' || loads=yes
      [ "$loads" = "$( [ "$link" = shared ] && echo yes || echo no)" ] ||
        fail "the consumer linked to the $link library: loads libchunkmodel.so.1: $loads"
    done

    # A user's shared library that links the static library (chunkmodel-static.pc), whose
    # objects must be position-independent for that, and a program that uses it, run.
    in_root sh -c "g++ -std=c++20 -fPIC -shared \$(pkg-config --cflags chunkmodel-static) \
        -o /tmp/libmodel_user.so '$source/tests/consumers/model_user.cpp' \
        \$(pkg-config --libs chunkmodel-static) &&
        g++ -std=c++20 \$(pkg-config --cflags chunkmodel-static) -o /tmp/consumer-user-shared \
        '$source/tests/consumers/consumer.cpp' /tmp/libmodel_user.so -Wl,-rpath,/tmp" \
      >"$work/consumer-user-shared.log" 2>&1 ||
      fail "a shared library linked to the static library did not build: $(cat "$work/consumer-user-shared.log")"
    out=$(in_root /tmp/consumer-user-shared) || fail "the user of a shared library: $out"
    [ "$out" = "stone blocks: 1" ] || fail "the user of a shared library: '$out'"
    ! "$readelf" -d "$root/tmp/libmodel_user.so" | grep -q '(NEEDED).*\[libchunkmodel\.so\.1\]' ||
      fail "the shared library linked to the static library loads libchunkmodel.so.1"

    # dpkg keeps the library under the packages that depend on it.
    ! in_root dpkg -r libchunkmodel1 >"$work/dpkg-remove.log" 2>&1 ||
      fail "dpkg removed libchunkmodel1 under chunk-test"
    for dependent in "chunk-test depends on libchunkmodel1 (>= " \
      "libchunkmodel-dev:$(dpkg --print-architecture) depends on libchunkmodel1 (= "; do
      grep -qF "$dependent" "$work/dpkg-remove.log" ||
        fail "no '$dependent' when removing libchunkmodel1: $(cat "$work/dpkg-remove.log")"
    done
    in_root dpkg -P chunk-test libchunkmodel-dev libchunkmodel1 >"$work/dpkg-purge.log" 2>&1 ||
      fail "dpkg -P failed: $(cat "$work/dpkg-purge.log")"
    [ ! -e "$soname_link" ] || fail "the SONAME link is still there after the purge"
    ! in_root ldconfig -p | grep -q 'libchunkmodel\.so\.1 ' ||
      fail "libchunkmodel.so.1 is still in the loader's cache after the purge"
  fi
  echo "installed packages: $(cd "$build" && echo *.deb) installed, ran and removed"
  exit 0
fi

build=$1 source=$2 work=$3 cmake=$4 readelf=$5
# unshare -m gives the mounts of the inner run to a namespace of their own, which ends with it.
exec unshare --mount --propagation private sh "$0" inside "$build" "$source" "$work" "$cmake" "$readelf"
