#!/bin/sh
# The two ways needs_mount_namespace.sh skips a test that the machine cannot run, and the
# clean-up of its probe:
#   mount_namespace_skip.sh WRAPPER not-root|chroot|chroot-tmp|probe WORK
# not-root: the wrapper run as a user who is not root (nobody, through setpriv, when this runs
# as root; as it is otherwise). chroot: the wrapper run as root in a chroot whose / is a plain
# directory, not a mount point, with this machine's /usr, /etc and /dev bound into it, and the
# wrapper's directory at its own path (in a mount namespace of this test's own, which therefore
# needs one itself); chroot-tmp: the same with the wrapper's directory at /tmp/checkout/tests,
# as a checkout under /tmp has it, inside the chroot's own /tmp. Either way the wrapper
# must not run its command, must print one line naming the reason and what the test would have
# checked, and must end with CTest's skip status 77, or with 1 when CI is "true" (and only then:
# CI=false, CI=1 and the rest skip as an unset CI does); and it must leave nothing in its
# temporary directory: the chroot's /tmp holds afterwards what it held before. probe: the
# wrapper run as root where the machine grants a namespace, so that its probe succeeds: its
# command runs, and finds the probe's directory gone already.
set -eu
wrapper=$1 case=$2 work=$3

fail() {
  echo "mount namespace skip, $case: $*" >&2
  exit 1
}

if [ "${case#chroot}" != "$case" ] && [ "${4:-}" != inside ]; then
  exec unshare --mount --propagation private sh "$0" "$wrapper" "$case" "$work" inside
fi

# The wrapper's run, with the words of a command before it (none, setpriv or chroot).
prefix() { "$@"; }

case $case in
  not-root)
    if [ "$(id -u)" -eq 0 ]; then
      prefix() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
      # A copy that nobody can read, wherever root's tree is (/root is closed to others).
      copy=$(mktemp -d)
      trap 'rm -rf "$copy"' EXIT
      chmod 755 "$copy"
      cp "$wrapper" "$copy/"
      wrapper=$copy/$(basename "$wrapper")
      cd /
    fi
    reason="not root \\(uid [0-9]+\\), and a private mount namespace needs root"
    ;;
  chroot | chroot-tmp)
    root=$work/root
    rm -rf "$work"
    mkdir -p "$root/tmp" "$root/proc"
    # /dev too, as a chroot has it: the wrapper's redirections to /dev/null need it.
    for directory in /usr /etc /dev; do
      mkdir -p "$root$directory"
      mount --rbind "$directory" "$root$directory"
    done
    inside=$(dirname "$wrapper")
    [ "$case" = chroot ] || inside=/tmp/checkout/tests
    mkdir -p "$root$inside"
    mount --bind "$(dirname "$wrapper")" "$root$inside"
    wrapper=$inside/$(basename "$wrapper")
    for link in bin lib lib32 lib64 libx32 sbin; do
      [ ! -L "/$link" ] || ln -s "$(readlink "/$link")" "$root/$link"
    done
    ! mountpoint -q "$root" || fail "$root is a mount point"
    # What the chroot's /tmp holds before the probe: the checkout, where it is under /tmp.
    before=$(ls -A "$root/tmp")
    prefix() { chroot "$root" "$@"; }
    reason="/ is not a mount point, as in a chroot \\(unshare: cannot change root filesystem propagation: Invalid argument\\)"
    ;;
  probe)
    rm -rf "$work"
    mkdir -p "$work/tmp"
    status=0
    out=$(TMPDIR=$work/tmp sh "$wrapper" "the probe's clean-up" -- sh -c 'ls -A "$TMPDIR"') ||
      status=$?
    [ "$status" -eq 0 ] || fail "status $status: $out"
    [ -z "$out" ] || fail "the command found in the temporary directory: $out"
    left=$(ls -A "$work/tmp")
    [ -z "$left" ] || fail "left in the temporary directory: $left"
    echo "mount namespace probe: the command ran, and the probe left nothing"
    exit 0
    ;;
  *) fail "no such case" ;;
esac

what="the thing under test"
for ci in "" true false 1 yes TRUE; do
  expected=77
  [ "$ci" != true ] || expected=1
  status=0
  out=$(prefix env -u TMPDIR CI="$ci" sh "$wrapper" "$what" -- sh -c 'echo the command ran' 2>/dev/null) ||
    status=$?
  [ "$status" -eq "$expected" ] || fail "CI='$ci': status $status, expected $expected: $out"
  echo "$out" | grep -Eqx "skipped: $reason; it would have checked $what" ||
    fail "CI='$ci': the wrong line: $out"
  [ "$(echo "$out" | wc -l)" -eq 1 ] || fail "CI='$ci': more than one line: $out"
done
# The probe, which runs as root (in the chroot, where it fails), leaves nothing behind.
if [ -n "${root:-}" ]; then
  left=$(ls -A "$root/tmp")
  [ "$left" = "$before" ] || fail "left in the chroot's /tmp: $left (before the probe: $before)"
fi
echo "mount namespace skip, $case: skipped with its reason, and failed with CI=true"
