#!/bin/sh
# The Debian package installed into this machine with dpkg -i and used as a preparer and
# a student would use it, then purged. It leaves nothing behind, even when a check
# fails; other runs of this test, from other trees, wait until it is done.
#   sh package_test.sh DIRECTORY     (the one that holds the package, as make deb leaves it)
# Exit status 77 (skipped) when the package is installed already: that one is not ours.
set -eu
deb=$(readlink -f "$(ls "$1"/handbook_*.deb)")
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d /tmp/hb-package-XXXXXX)
socket=hb-package-$$
socket_path=""
installed=no

fail() { echo "FAIL: $*" >&2; exit 1; }

# dpkg does not wait for its lock; another install may hold it for a while.
dpkg_waiting() {
  tries=0
  until output=$(dpkg "$@" 2>&1); do
    case $output in
      *lock*) [ $tries -lt 600 ] || { echo "$output" >&2; return 1; } ;;
      *) echo "$output" >&2; return 1 ;;
    esac
    tries=$((tries + 1))
    sleep 1
  done
}

cleanup() {
  status=$?
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -z "$socket_path" ] || rm -f "$socket_path"
  if [ "$installed" = yes ]; then
    dpkg_waiting --purge "$package" || { echo "FAIL: could not purge $package" >&2; status=1; }
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# One run at a time on this machine: the lock is held on dpkg's own directory, which
# nothing else locks this way, so no lock file is left behind.
exec 9</var/lib/dpkg
flock -w 900 9 || fail "another run of this test did not finish"

case $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) in
  "" | *not-installed*) ;;
  *) echo "$package is already installed on this machine; leaving it alone"; exit 77 ;;
esac

installed=yes
dpkg_waiting -i "$deb" || fail "dpkg -i $deb"
dpkg -s "$package" | grep -q '^Status: install ok installed$' || fail "$package is not installed"

# Built with Debian's hardening flags: position-independent, full RELRO, the stack
# protector and fortified libc calls.
for program in /usr/bin/handbook /usr/bin/hbfile; do
  readelf -hW "$program" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
  readelf -lW "$program" | grep -q GNU_RELRO || fail "$program has no RELRO"
  readelf -dW "$program" | grep -q BIND_NOW || fail "$program is not bound at load time"
  symbols=$(nm -D "$program")
  echo "$symbols" | grep -q ' __stack_chk_fail@' || fail "$program has no stack protector"
  echo "$symbols" | grep -v __stack_chk_fail | grep -q '_chk@' || fail "$program calls no fortified function"
done

# The preparer's side.
[ "$(handbook --version)" = "handbook $version" ] || fail "handbook --version: $(handbook --version)"
hbfile check /usr/share/handbook/HBFILE.RND >"$work/check" || fail "hbfile check: $(cat "$work/check")"
for page in "1 handbook" "1 hbfile" "5 hbfile"; do
  # shellcheck disable=SC2086
  man -w $page >/dev/null 2>&1 || fail "no manual page $page"
done

# The student's side: one browse, as an unprivileged user, of the installed handbook.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c / \
  "setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
     /usr/bin/handbook --file /usr/share/handbook/HBFILE.RND; echo \$? > $work/status; sleep 60"
socket_path=$(tmux -L "$socket" display-message -p '#{socket_path}')
wait_for() {
  tries=0
  until tmux -L "$socket" capture-pane -p -t 0 | grep -qF "$1"; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || fail "the screen never showed \"$1\": $(tmux -L "$socket" capture-pane -p -t 0)"
    sleep 0.05
  done
}
press() { tmux -L "$socket" send-keys -t 0 "$@"; }
wait_for "CORVANE LEARNING NETWORK"
press Space
wait_for "SELECT?"
press 1 7 Enter
wait_for "These charges are in effect"
press Space
wait_for "SELECT?"
press Enter
wait_for "THANK YOU FOR YOUR INTEREST!"
press Space
tries=0
until [ -s "$work/status" ]; do
  tries=$((tries + 1))
  [ $tries -lt 200 ] || fail "the browser did not end"
  sleep 0.05
done
[ "$(cat "$work/status")" = 0 ] || fail "the browse ended with status $(cat "$work/status")"
# The browser never writes the handbook: every installed file is as the package left it.
dpkg --verify "$package" || fail "installed files changed"

dpkg_waiting --purge "$package" || fail "dpkg --purge"
installed=no
[ ! -e /usr/bin/handbook ] && [ ! -e /usr/share/handbook ] && [ ! -e /usr/share/doc/handbook ] ||
  fail "files left after the purge"
echo "package: ok"
