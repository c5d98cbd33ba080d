#!/bin/sh
# The ways needs_mount_namespace.sh skips a test that the machine cannot run, the clean-up of
# its probe, and its run of a test for a user who is not root:
#   mount_namespace_skip.sh WRAPPER not-root|root-only|chroot|chroot-tmp|probe|user-namespace WORK
# not-root: the wrapper run as a user who is not root (nobody, through setpriv, when this runs
# as root; as it is otherwise) who may make no user namespace: it runs in one of this test's
# own whose limit of user namespaces is 0 (user.max_user_namespaces, which each user namespace
# has for those made in it), as on a system that grants a user who is not root none.
# root-only: the wrapper run with --root as a user who is not root, free to make user
# namespaces. chroot: the wrapper run as root in a chroot whose / is a plain
# directory, not a mount point, with this machine's /usr, /etc and /dev bound into it, and the
# wrapper's directory at its own path (in a mount namespace of this test's own, which therefore
# needs one itself); chroot-tmp: the same with the wrapper's directory at /tmp/checkout/tests,
# as a checkout under /tmp has it, inside the chroot's own /tmp. Each way the wrapper
# must not run its command, must print one line naming the reason and what the test would have
# checked, and must end with CTest's skip status 77, or with 1 when CI is "true" (and only then:
# CI=false, CI=1 and the rest skip as an unset CI does); and it must leave nothing in its
# temporary directory: the chroot's /tmp holds afterwards what it held before. probe: the
# wrapper run as root where the machine grants a namespace, so that its probe succeeds: its
# command runs, and finds the probe's directory gone already. user-namespace: the wrapper run
# as a user who is not root, as not-root runs it but free to make user namespaces: its command
# runs as root of one, and mounts a tmpfs in a mount namespace of its own, as the tests do;
# where the system grants that user none, the wrapper skips, and so does this test, with the
# wrapper's line and status.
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
# A command as a user who is not root: as nobody when this runs as root, as it is otherwise.
as_user() { "$@"; }
# The wrapper's options.
options=""
if [ "$case" = not-root ] || [ "$case" = root-only ] || [ "$case" = user-namespace ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    # A copy that nobody can read, wherever root's tree is (/root is closed to others).
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' EXIT
    chmod 755 "$copy"
    cp "$wrapper" "$copy/"
    wrapper=$copy/$(basename "$wrapper")
    cd /
  fi
fi

case $case in
  not-root)
    # Where the system grants the user no user namespace at all, the wrapper is run as it is.
    prefix() {
      if as_user unshare --map-current-user true 2>/dev/null; then
        as_user unshare --map-current-user --keep-caps sh -c \
          'echo 0 >/proc/sys/user/max_user_namespaces && exec setpriv --inh-caps=-all --ambient-caps=-all "$@"' \
          sh "$@"
      else
        as_user "$@"
      fi
    }
    reason="not root \\(uid [0-9]+\\), and this system grants it no user namespace, where it would be root \\(unshare: .*\\)"
    ;;
  root-only)
    prefix() { as_user "$@"; }
    options=--root
    reason="not root \\(uid [0-9]+\\), and this test needs root itself, which a user namespace's root is not"
    ;;
  user-namespace)
    mnt=$(mktemp -d)
    chmod 755 "$mnt"
    status=0
    out=$(as_user env -u TMPDIR sh "$wrapper" "the run of a test for a user who is not root" -- \
      sh -c 'unshare --mount --propagation private mount -t tmpfs user-namespace "$1" &&
        echo "uid $(id -u), mounted"' sh "$mnt") ||
      status=$?
    rmdir "$mnt"
    # Whether the system grants the user one, asked of it here as the wrapper does not: where it
    # does, the wrapper must not skip.
    if ! as_user unshare --user --map-root-user --mount true 2>/dev/null; then
      echo "$out" | grep -q '^skipped: not root ' || fail "status $status: $out"
      echo "$out"
      exit "$status"
    fi
    [ "$status" -eq 0 ] || fail "status $status: $out"
    [ "$out" = "uid 0, mounted" ] || fail "the command printed: $out"
    echo "mount namespace for a user who is not root: the command ran: $out"
    exit 0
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
  out=$(prefix env -u TMPDIR CI="$ci" sh "$wrapper" $options "$what" -- sh -c 'echo the command ran' 2>/dev/null) ||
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
