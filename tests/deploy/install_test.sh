#!/bin/sh
# make install and make uninstall from a built tree: what goes where under PREFIX and
# DESTDIR, the installed paths filled into the unit and the kiosk example, the installed
# tools working, and uninstall taking away exactly what install put there.
#   sh install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
work=$(mktemp -d /tmp/hb-install-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM HUP

fail() { echo "FAIL: $*" >&2; exit 1; }
# The outer make's settings must not leak into this one.
run_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$source_dir" BUILD="$build_dir" "$@"; }

expected="bin/handbook
bin/hbfile
lib/systemd/system/handbook.service
share/doc/handbook/changelog.gz
share/doc/handbook/copyright
share/doc/handbook/examples/handbook-kiosk.conf
share/handbook/HBFILE.RND
share/handbook/handbook.txt
share/man/man1/handbook.1.gz
share/man/man1/hbfile.1.gz
share/man/man5/hbfile.5.gz"

# Under DESTDIR and PREFIX, beside a file that is not ours.
stage=$work/stage
mkdir -p "$stage/opt/hb/bin"
echo mine > "$stage/opt/hb/bin/other"
run_make install DESTDIR="$stage" PREFIX=/opt/hb >/dev/null
printf '%s\n' "$expected" > "$work/expected"
(cd "$stage/opt/hb" && find . -type f ! -name other | sed 's|^\./||' | sort) > "$work/got"
diff "$work/expected" "$work/got" >&2 || fail "installed files differ (< expected, > installed)"
[ "$(find "$stage" -mindepth 1 -maxdepth 1)" = "$stage/opt" ] || fail "files outside PREFIX"
for file in lib/systemd/system/handbook.service share/doc/handbook/examples/handbook-kiosk.conf; do
  grep -q "/opt/hb/bin/handbook .*--file /opt/hb/share/handbook/HBFILE.RND" "$stage/opt/hb/$file" ||
    fail "$file does not name the installed program and handbook"
done
[ "$(zcat "$stage/opt/hb/share/man/man1/handbook.1.gz" | head -1 | cut -d' ' -f1-3)" = ".TH HANDBOOK 1" ] ||
  fail "handbook.1 is no manual page"

run_make uninstall >/dev/null
left=$(cd "$stage" && find . ! -type d | sort)
[ "$left" = "./opt/hb/bin/other" ] || fail "uninstall left: $left"
for own in share/handbook share/doc/handbook; do
  [ ! -e "$stage/opt/hb/$own" ] || fail "uninstall left the directory $own"
done

# Under a real PREFIX: the tools run from there, and systemd takes the unit.
prefix=$work/prefix
run_make install PREFIX="$prefix" >/dev/null
"$prefix/bin/hbfile" check "$prefix/share/handbook/HBFILE.RND" >/dev/null ||
  fail "hbfile check rejects the installed sample"
"$prefix/bin/handbook" --version | grep -q '^handbook ' || fail "handbook --version"
# The unit's command line is one the program takes: checked as a reload checks it, without
# listening.
unit=$prefix/lib/systemd/system/handbook.service
start=$(sed -n 's/^ExecStart=//p' "$unit")
# shellcheck disable=SC2086
ready=$(HANDBOOK_RELOAD_CHECK=1 $start) || fail "the unit's ExecStart is refused: $start"
case $ready in "handbook: ready to take over"*) ;; *) fail "the unit's ExecStart: $ready" ;; esac
grep -q '^ExecReload=.*kill -HUP \$MAINPID$' "$unit" || fail "the unit does not reload with SIGHUP"
if command -v systemd-analyze >/dev/null 2>&1; then
  verdict=$(systemd-analyze verify --man=no "$prefix/lib/systemd/system/handbook.service" 2>&1) ||
    fail "systemd-analyze verify: $verdict"
  [ -z "$verdict" ] || fail "systemd-analyze verify: $verdict"
else
  echo "systemd-analyze is missing: the unit is not verified"
fi
run_make uninstall >/dev/null
[ -z "$(find "$prefix" ! -type d)" ] || fail "uninstall left files under $prefix"
echo "install and uninstall: ok"
