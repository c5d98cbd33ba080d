#!/bin/sh
# tools/setup --dry-run prints the packages that a purpose would install and installs nothing:
#   setup_dry_run.sh SOURCE WORK
# Against an empty package database (dpkg's DPKG_ADMINDIR), every package of a purpose is
# missing, so it prints the whole list, as on a fresh machine; against this machine's, only
# what it lacks. apt-get and sudo lead, in PATH, to a program that records its call and fails.
set -eu
source=$1 work=$2
fail() {
  echo "tools/setup --dry-run: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work/admin/info" "$work/admin/updates" "$work/bin"
: >"$work/admin/status"
for program in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
# purpose | what an empty database lacks: the purpose's list, in its order
while IFS='|' read -r purpose expected; do
  out=$(DPKG_ADMINDIR=$work/admin PATH=$work/bin:$PATH sh "$source/tools/setup" --dry-run "$purpose") ||
    fail "$purpose: status $?"
  [ "$out" = "$expected" ] || fail "$purpose: '$out', expected '$expected'"
done <<ROWS
run|cmake g++ make
docs|cmake g++ make doxygen
ROWS
# On this machine: nothing more than the empty database's list, and what it has is left out.
out=$(PATH=$work/bin:$PATH sh "$source/tools/setup" --dry-run run)
for package in $out; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    fail "run: lists $package, which is installed"
done
[ ! -e "$work/called" ] || fail "it ran $(cat "$work/called")"
echo "tools/setup --dry-run: printed the lists and installed nothing"
