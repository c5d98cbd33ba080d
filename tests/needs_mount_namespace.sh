#!/bin/sh
# Runs a test that needs a private mount namespace of its own (unshare -m, and mounts in it), or
# reports it skipped where this machine grants none:
#   needs_mount_namespace.sh [--root] WHAT -- COMMAND [ARGUMENT...]
# WHAT says what the test checks. The namespace needs root, or for a user who is not root a user
# namespace of their own, where they are root (unshare -r: Debian grants one to every user;
# a system may forbid them, or allow none), and a / that is a mount point (in a chroot it is
# not: unshare cannot make its propagation private) in a system that lets root make namespaces
# (a container without the privilege does not). Where all holds, COMMAND runs in place of this
# script, for a user who is not root as root of such a user namespace (--root: not so, the test
# needs root itself; no user namespace may mount an overlay of /, for one). Elsewhere it prints
# one line, "skipped: WHY; it would have checked WHAT", and ends with status 77, which CTest
# takes for a skip (SKIP_RETURN_CODE). With CI=true in the environment, a skip is a failure instead
# (status 1): CI must run every test.
set -eu

root_only=false
if [ "${1:-}" = --root ]; then
  root_only=true
  shift
fi
what=$1
shift
[ "${1:-}" = -- ] || {
  echo "usage: $0 [--root] WHAT -- COMMAND [ARGUMENT...]" >&2
  exit 2
}
shift

skip() {
  echo "skipped: $1; it would have checked $what"
  if [ "${CI:-}" = true ]; then
    echo "CI=true: every test must run here, and this one could not" >&2
    exit 1
  fi
  exit 77
}

# A user who is not root, in a user namespace of their own.
user=""
if [ "$(id -u)" -ne 0 ]; then
  [ "$root_only" = false ] ||
    skip "not root (uid $(id -u)), and this test needs root itself, which a user namespace's root is not"
  user="--user --map-root-user"
fi
# The probe does what the tests do: a namespace with private propagation, and a mount in it.
probe=${TMPDIR:-/tmp}/mount-namespace-probe.$$
mkdir -p "$probe"
status=0
# $user unquoted: two words, or none.
message=$(unshare $user --mount --propagation private sh -c 'mount -t tmpfs probe "$1"' sh \
  "$probe" 2>&1) || status=$?
rmdir "$probe" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  message=$(echo "$message" | head -n 1)
  [ -z "$user" ] ||
    skip "not root (uid $(id -u)), and this system grants it no user namespace, where it would be root ($message)"
  case "$message" in
    *propagation*) skip "/ is not a mount point, as in a chroot ($message)" ;;
    *) skip "this system grants no private mount namespace, as in a container without the privilege ($message)" ;;
  esac
fi
[ -z "$user" ] || exec unshare --user --map-root-user "$@"
exec "$@"
