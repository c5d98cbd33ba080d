#!/bin/sh
# The shared library dlopened where the C library's reserve of static TLS is used up, and the
# two ways out that the README gives: loading it with the program (LD_PRELOAD here, as linking
# does) and a larger reserve (the glibc.rtld.optional_static_tls tunable).
#   static_tls.sh STATIC_TLS PAD LIBRARY
set -eu
program=$1 pad=$2 library=$3

fail() {
  echo "static TLS: $*" >&2
  exit 1
}

# Pads until the reserve is used up: then the library fails, naming itself.
status=0
out=$("$program" "$pad" "$library" 2>err) || status=$?
err=$(cat err)
rm -f err
[ "$status" -eq 1 ] || fail "status $status, expected 1: $out $err"
pads=${out%% pads loaded*}
[ "$err" = "$library: cannot allocate memory in static TLS block" ] || fail "the error: $err"
echo "after $pads pads of 16 bytes: $err"

# Loaded with the program, it is in the reserve before the pads. LD_PRELOAD splits its list at
# blanks and colons, so a library whose path holds one is preloaded through a link in /tmp; the
# loader knows the file again by its identity when the program then opens it by its own path.
preload=$library
case $library in
  *[[:blank:]:]*)
    links=$(mktemp -d /tmp/static-tls.XXXXXX)
    trap 'rm -rf "$links"' EXIT
    preload=$links/$(basename "$library")
    ln -s "$library" "$preload"
    ;;
esac
out=$(LD_PRELOAD=$preload "$program" "$pad" "$library") || fail "with LD_PRELOAD: $out"
echo "with LD_PRELOAD: $out" | tr '\n' ' '
echo

# The same pads, and the library, in a reserve larger by a kilobyte.
out=$(GLIBC_TUNABLES=glibc.rtld.optional_static_tls=1536 "$program" "$pad" "$library" "$pads") ||
  fail "with the tunable: $out"
echo "with glibc.rtld.optional_static_tls=1536: $out" | tr '\n' ' '
echo
