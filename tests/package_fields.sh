#!/bin/sh
# The Debian packages of this build as the packages workflow ships them (PACKAGES, the build
# directory), as they must be, with WORK for scratch files:
#   package_fields.sh WORK VERSION READELF BUILD PACKAGES CHANGELOG
# - exactly one file of each name: libchunkmodel1, libchunkmodel-dev, chunk-test and the
#   -dbgsym packages of the first and the last, and libchunkmodel-doc, for all architectures;
# - the fields of each: Package, Version, Architecture, Source, Section, Multi-Arch and Depends;
# - what each holds (its documentation in /usr/share/doc/PACKAGE; the static library in -dev);
# - the hardening of chunk-test and the library, from readelf: PIE, bindnow, relro, the stack
#   protector, no run path, stripped, with the debug information in the -dbgsym package of the
#   same build ID; and the build's own flags: every object of the packages compiled with
#   fortification, the stack protector and -O2 (compile_commands.json of BUILD);
# - the Debian details of the last block: no other package files or archives, -dev Multi-Arch
#   same, documentation above 4 kB compressed, one time on every file, chunkmodel.pc's paths.
set -eu
work=$1 version=$2 readelf=$3 build=$4 packages=$5 changelog=$6
mkdir -p "$work"
arch=$(dpkg --print-architecture)
fail() {
  echo "packages: $*" >&2
  exit 1
}

names=$(cd "$packages" && ls -- *.deb *.ddeb | sort | tr '\n' ' ')
expected="chunk-test-dbgsym_${version}_$arch.ddeb chunk-test_${version}_$arch.deb libchunkmodel-dev_${version}_$arch.deb libchunkmodel-doc_${version}_all.deb libchunkmodel1-dbgsym_${version}_$arch.ddeb libchunkmodel1_${version}_$arch.deb "
[ "$names" = "$expected" ] || fail "the files are '$names', expected '$expected'"

# The runtime libraries' Depends are what dpkg-shlibdeps finds, at versions of this machine.
v='[0-9][0-9a-z.~+-]*'
libc="libc6 \\(>= $v\\)"
cxx="libstdc\\+\\+6 \\(>= $v\\)"
esc_version=$(echo "$version" | sed 's/\./\\./g')
# package | file suffix | Section | Multi-Arch ("no" where the field is absent) | Depends (an
# extended regular expression)
while IFS='|' read -r package suffix section multiarch depends; do
  file=$packages/${package}_${version}_$arch.$suffix
  for field in Package Version Architecture Source Section Multi-Arch Depends; do
    case $field in
      Package) want=$package ;;
      Version) want=$version ;;
      Architecture) want=$arch ;;
      Source) want=chunk-test ;;
      Section) want=$section ;;
      Multi-Arch) want=$multiarch ;;
      Depends) want="" ;;
    esac
    got=$(dpkg-deb -f "$file" "$field")
    if [ "$field" = Depends ]; then
      echo "$got" | grep -Eqx "$depends" || fail "$package: Depends '$got', expected /$depends/"
    elif [ "$got" != "$want" ]; then
      fail "$package: $field '$got', expected '$want'"
    fi
  done
done <<ROWS
libchunkmodel1|deb|libs|same|$libc, libgcc-s1 \\(>= $v\\), $cxx
libchunkmodel-dev|deb|libdevel|same|libchunkmodel1 \\(= $esc_version\\)
chunk-test|deb|utils|no|$libc, libchunkmodel1 \\(>= $esc_version\\), $cxx
libchunkmodel1-dbgsym|ddeb|debug|same|libchunkmodel1 \\(= $esc_version\\)
chunk-test-dbgsym|ddeb|debug|no|chunk-test \\(= $esc_version\\)
ROWS

# The reference, for every architecture, and the development files that suggest it.
doc=$packages/libchunkmodel-doc_${version}_all.deb
for field in "Architecture|all" "Section|doc" "Source|chunk-test" "Depends|" "Multi-Arch|no"; do
  want=${field#*|}
  got=$(dpkg-deb -f "$doc" "${field%%|*}")
  [ "$got" = "$want" ] || fail "libchunkmodel-doc: ${field%%|*} '$got', expected '$want'"
done
got=$(dpkg-deb -f "$packages/libchunkmodel-dev_${version}_$arch.deb" Suggests)
[ "$got" = libchunkmodel-doc ] || fail "libchunkmodel-dev: Suggests '$got', expected 'libchunkmodel-doc'"
dpkg-deb -c "$doc" | awk '{ print $6 }' | sed 's|^\./||' >"$work/doc-contents"
for path in usr/share/doc/libchunkmodel-doc/html/index.html usr/share/doc/libchunkmodel-doc/copyright \
  usr/share/doc/libchunkmodel-doc/html/classworldutils_1_1world.html usr/share/doc-base/libchunkmodel-doc; do
  grep -qx "$path" "$work/doc-contents" || fail "libchunkmodel-doc holds no $path"
done
# doc-base's registration names the reference's index and pages, which the package holds.
dpkg-deb --fsys-tarfile "$doc" | tar -xOf - ./usr/share/doc-base/libchunkmodel-doc >"$work/doc-base"
grep -qx 'Index: /usr/share/doc/libchunkmodel-doc/html/index.html' "$work/doc-base" &&
  grep -qx 'Files: /usr/share/doc/libchunkmodel-doc/html/\*.html' "$work/doc-base" &&
  grep -qx 'Format: HTML' "$work/doc-base" || fail "libchunkmodel-doc's doc-base file: $(cat "$work/doc-base")"

contents() { dpkg-deb -c "$packages/$1_${version}_$arch.$2" | awk '{ print $6 }' | sed 's|^\./||'; }
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# package | file suffix | a path it must hold (one row each)
while IFS='|' read -r package suffix path; do
  contents "$package" "$suffix" | grep -qx "$path" || fail "$package holds no $path"
done <<ROWS
libchunkmodel1|deb|$libdir/libchunkmodel.so.1
libchunkmodel1|deb|usr/share/doc/libchunkmodel1/copyright
libchunkmodel-dev|deb|$libdir/libchunkmodel.so
libchunkmodel-dev|deb|$libdir/libchunkmodel.a
libchunkmodel-dev|deb|$libdir/pkgconfig/chunkmodel.pc
libchunkmodel-dev|deb|$libdir/cmake/chunkmodel/chunkmodelConfig.cmake
libchunkmodel-dev|deb|usr/include/chunkmodel/world.hpp
libchunkmodel-dev|deb|usr/share/doc/libchunkmodel-dev/README.md.gz
libchunkmodel-dev|deb|usr/share/doc/libchunkmodel-dev/CHANGELOG.md.gz
libchunkmodel-dev|deb|$libdir/pkgconfig/chunkmodel-static.pc
libchunkmodel-dev|deb|$libdir/cmake/chunkmodel/chunkmodelTargets-release.cmake
libchunkmodel-dev|deb|usr/share/doc/libchunkmodel-dev/copyright
chunk-test|deb|usr/bin/chunk-test
chunk-test|deb|usr/share/doc/chunk-test/copyright
chunk-test-dbgsym|ddeb|usr/share/doc/chunk-test-dbgsym
ROWS
# Each documentation directory is its own package's.
for file in "$packages"/*.deb; do
  package=$(dpkg-deb -f "$file" Package)
  other=$(dpkg-deb -c "$file" | awk '{ print $6 }' |
    sed -n 's|^\./usr/share/doc/\([^/]*\)/.*|\1|p' | sort -u | grep -vx "$package" || true)
  [ -z "$other" ] || fail "$package has documentation in /usr/share/doc/$other"
done

# The hardening, on the files as the packages hold them.
tree=$work/fields-tree
rm -rf "$tree"
for file in "$packages"/*.deb "$packages"/*.ddeb; do
  dpkg-deb -x "$file" "$tree"
done
for binary in usr/bin/chunk-test "$libdir/libchunkmodel.so.1.0.0"; do
  elf=$tree/$binary
  dynamic=$("$readelf" -dW "$elf")
  echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$binary: no bindnow"
  "$readelf" -lW "$elf" | grep -q GNU_RELRO || fail "$binary: no relro"
  ! echo "$dynamic" | grep -Eq '\((RPATH|RUNPATH)\)' || fail "$binary has a run path"
  "$readelf" --dyn-syms -W "$elf" | grep -q ' UND __stack_chk_fail' ||
    fail "$binary: no stack protector"
  sections=$("$readelf" -SW "$elf")
  for section in .symtab .debug_info .comment; do
    ! echo "$sections" | grep -qF " $section " || fail "$binary: not stripped, it has $section"
  done
  id=$("$readelf" -nW "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  debug=$tree/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
  [ -n "$id" ] && "$readelf" -SW "$debug" 2>/dev/null | grep -qF " .debug_info " ||
    fail "$binary: no debug information for build ID '$id' in the -dbgsym packages"
done
"$readelf" -hW "$tree/usr/bin/chunk-test" | grep -Eq 'Type: +DYN' &&
  "$readelf" -dW "$tree/usr/bin/chunk-test" | grep -Eq '\(FLAGS_1\).* PIE' ||
  fail "chunk-test is not a position-independent executable"

# Fortification shows in a binary only where a call's buffer has a size the compiler knows,
# which none of this code's has (see packaging/*.lintian-overrides): the flags it was compiled
# with, then, every object of the library, its static copy and chunk-test's.
grep -F '"command"' "$build/compile_commands.json" | grep -v '/tests/\|/examples/\|/bench/' \
  >"$work/commands" || fail "no compile commands"
[ "$(wc -l <"$work/commands")" -ge 10 ] || fail "too few compile commands: $(cat "$work/commands")"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -O2 -g; do
  missing=$(grep -v -e " $flag " "$work/commands" || true)
  [ -z "$missing" ] || fail "compiled without $flag: $missing"
done
# ---- The reports of the packaged binaries, and the modes of the -dbgsym files ---------------
# The fatal reports name the source files from the top of the tree ("src/..."), in chunk-test as
# installed by its package and in the library's own: neither "./src/..." (Debian's
# -ffile-prefix-map) nor the build machine's paths.
report=$(printf 'abc\n' | LD_LIBRARY_PATH=$tree/$libdir "$tree/usr/bin/chunk-test" 2>&1 >/dev/null) &&
  fail "the packaged chunk-test ended with status 0 on 'abc'"
echo "$report" |
  grep -Eqx "chunk-test: fatal error at src/choice_reader\.cpp:[0-9]+: Invalid character 'a' in integral conversion" ||
  fail "the packaged chunk-test reports '$report'"
sources=$(grep -aoE '[^[:space:][:cntrl:]"]*src/chunkmodel/[a-z_]+\.cpp' "$tree/$libdir/libchunkmodel.so.1.0.0" |
  sort -u)
[ -n "$sources" ] || fail "libchunkmodel.so.1.0.0 names none of its sources for its reports"
other=$(echo "$sources" | grep -Evx 'src/chunkmodel/[a-z_]+\.cpp' || true)
[ -z "$other" ] || fail "libchunkmodel.so.1.0.0 names its sources as: $other"
# Every file in the -dbgsym packages is rw-r--r--, as Debian's own tools make them: none is
# executable.
for file in "$packages"/*.ddeb; do
  modes=$(dpkg-deb -c "$file" | awk '$1 ~ /^-/ && $1 != "-rw-r--r--" { print $1, $6 }')
  [ -z "$modes" ] || fail "$(basename "$file") holds files of other modes: $modes"
  dpkg-deb -c "$file" | grep -q '^-.*\.debug$' || fail "$(basename "$file") holds no .debug file"
done
# ---- The Debian details: one set of packages, Multi-Arch, compressed documentation, the time
# of every file, chunkmodel.pc ----------------------------------------------------------------
# The directory holds no other package files and no archives; none of its subdirectories holds
# a package (CPack stages its copies outside it).
others=$(cd "$packages" && find . \( -name '*.deb' -o -name '*.ddeb' -o -name '*.tar.*' -o -name '*.tgz' -o -name '*.zip' \) |
  grep -v '^\./[^/]*\.d\?deb$' || true)
[ -z "$others" ] || fail "other package files or archives in $packages: $others"
# Debian's policy 12.3: documentation above 4 kB compressed with gzip -9n, so with neither a
# name nor a time in the gzip header (bytes 4 to 9: flags and time all zero); copyright as is,
# and the HTML reference too, which a browser reads as it is, as dh_compress leaves it.
for file in "$packages"/*.deb "$packages"/*.ddeb; do
  package=$(dpkg-deb -f "$file" Package)
  dpkg-deb --fsys-tarfile "$file" | tar -tv | awk '$1 ~ /^-/ { print $3, $6 }' |
    while read -r size path; do
      case $path in
        ./usr/share/doc/*/copyright | ./usr/share/doc/libchunkmodel-doc/html/*) ;;
        ./usr/share/doc/*.gz | ./usr/share/man/*.gz)
          header=$(dpkg-deb --fsys-tarfile "$file" | tar -xOf - "$path" | od -An -tx1 -N10 | tr -d ' \n')
          case $header in
            1f8b0800000000000203) ;;
            *) fail "$package: $path has a name or a time in its gzip header ($header)" ;;
          esac ;;
        ./usr/share/doc/*)
          [ "$size" -le 4096 ] || fail "$package: $path ($size bytes) is not compressed" ;;
      esac
    done
done
# Every file, directory and link has the one time: SOURCE_DATE_EPOCH where the environment sets
# it, otherwise that of the package changelog's newest entry.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$changelog" -STimestamp)}
for file in "$packages"/*.deb "$packages"/*.ddeb; do
  package=$(dpkg-deb -f "$file" Package)
  for part in --fsys-tarfile --ctrl-tarfile; do
    times=$(dpkg-deb $part "$file" | tar -tv --numeric-owner --full-time |
      awk '{ print $4 " " $5 }' | sort -u | tr '\n' ';')
    want=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S');
    [ "$times" = "$want;" ] || fail "$package ($part): the files' times are '$times', expected '$want'"
  done
  TZ=UTC0 ar tv "$file" | grep -qv " $(LC_ALL=C TZ=UTC0 date -d "@$epoch" '+%b %e %H:%M %Y') " &&
    fail "$package: an ar member's time is not $want: $(TZ=UTC0 ar tv "$file")"
done
# The packaged chunkmodel.pc is for /usr: pkg-config leaves its include directory out as a
# system one, and names the library's directory as it is.
pc_tree=$work/pc-tree
rm -rf "$pc_tree"
dpkg-deb -x "$packages/libchunkmodel-dev_${version}_$arch.deb" "$pc_tree"
for pc in chunkmodel chunkmodel-static; do
  grep -qx 'prefix=/usr' "$pc_tree/$libdir/pkgconfig/$pc.pc" ||
    fail "$pc.pc: its prefix is not /usr: $(cat "$pc_tree/$libdir/pkgconfig/$pc.pc")"
  grep -q '\.\./' "$pc_tree/$libdir/pkgconfig/$pc.pc" &&
    fail "$pc.pc has a path with ..: $(cat "$pc_tree/$libdir/pkgconfig/$pc.pc")"
done
grep -qx 'Libs: ${libdir}/libchunkmodel.a' "$pc_tree/$libdir/pkgconfig/chunkmodel-static.pc" ||
  fail "chunkmodel-static.pc does not name the archive: $(cat "$pc_tree/$libdir/pkgconfig/chunkmodel-static.pc")"

echo "packages: $names as they must be"
