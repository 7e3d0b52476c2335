#!/usr/bin/env bash
# Builds the Debian package of a build folder and checks it as a fresh machine would
# see it: lintian reports no error, the package holds the programs, the service
# unit, the desktop entry and the man pages, the unit passes systemd-analyze verify,
# and the programs unpacked into a temporary root (dpkg -x) run: --help, and a
# --headless station on the packaged simulator that records a polling pass and ends
# with status 0 on SIGTERM.
#   scripts/check-package.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)

step() { echo "== $*"; }
fail() { echo "check-package: $*" >&2; exit 1; }

step "package"
rm -f "$build_dir"/quorlex-station_*.deb
cmake --build "$build_dir" --target package >"$build_dir/package.log" 2>&1 || { cat "$build_dir/package.log" >&2; fail "cpack failed"; }
deb=$(ls "$build_dir"/quorlex-station_*.deb)
echo "$deb ($(du -k "$deb" | cut -f1) kB)"
dpkg-deb --field "$deb" Depends Recommends

step "lintian"
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$build_dir/lintian.log" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$build_dir/lintian.log" || true
(( lintian_status == 0 )) || fail "lintian reports errors"
echo "no error"

step "contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/quorlex-station ./usr/bin/quorlex-sim ./usr/bin/quorlex-ctl \
            ./lib/systemd/system/quorlex-station@.service \
            ./usr/share/applications/quorlex-station.desktop \
            ./usr/share/icons/hicolor/scalable/apps/quorlex-station.svg \
            ./usr/share/man/man1/quorlex-station.1.gz ./usr/share/man/man1/quorlex-sim.1.gz \
            ./usr/share/man/man1/quorlex-ctl.1.gz \
            ./usr/share/quorlex/schema_sqlite.sql ./usr/share/quorlex/schema_postgresql.sql \
            ./usr/share/doc/quorlex-station/README.md ./usr/share/doc/quorlex-station/copyright; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "programs, unit, desktop entry, icon, man pages, schemas and documentation are in"

work=$(mktemp -d /tmp/quorlex-package.XXXXXX)
sim_pid=
station_pid=
cleanup() {
  [[ -n $station_pid ]] && kill "$station_pid" 2>/dev/null || true
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
dpkg -x "$deb" "$root"

step "systemd-analyze verify"
# An instance of the template, against the unpacked root (its ExecStart program is there).
mkdir -p "$work/units"
cp "$root/lib/systemd/system/quorlex-station@.service" "$work/units/quorlex-station@check.service"
sed -i "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$work/units/quorlex-station@check.service"
verify_log=$work/verify.log
SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$work/units/quorlex-station@check.service" >"$verify_log" 2>&1 \
  || { cat "$verify_log" >&2; fail "systemd-analyze verify failed"; }
# An unknown or misspelt setting is only a warning to systemd: any word from it fails.
[[ ! -s $verify_log ]] || { cat "$verify_log" >&2; fail "systemd-analyze verify warns"; }
echo "unit verified"

step "quorlex-station --help from the package"
"$root/usr/bin/quorlex-station" --help | grep -q -- "--headless" || fail "--help does not name --headless"
"$root/usr/bin/quorlex-ctl" --help >/dev/null || fail "quorlex-ctl --help failed"

step "a --headless station on the packaged simulator"
"$root/usr/bin/quorlex-sim" --nodes 5,17 --no-wire-time --link "$work/line" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -e $work/line ]] && break; sleep 0.1; done
[[ -e $work/line ]] || { cat "$work/sim.log" >&2; fail "the simulator made no line"; }
station=$work/station
"$root/usr/bin/quorlex-station" --init "$station" --port "$work/line"
printf '[Quorlex]\r\nTimOut=30\r\n' >"$station/ini/Time.ini"
printf '[Monitor]\r\nTime_refresh=500\r\n[Record]\r\nin_bd=1\r\nin_file=1\r\n' >"$station/ini/QLXN.ini"
"$root/usr/bin/quorlex-station" --headless --home "$station" 2>"$work/station.log" &
station_pid=$!
rows() { cat "$station"/logs/log_*.txt 2>/dev/null | tail -n +2 | grep -c . || true; }
for _ in $(seq 900); do
  (( $(rows) >= 4 )) && break
  kill -0 "$station_pid" 2>/dev/null || break
  sleep 0.1
done
(( $(rows) >= 4 )) || { cat "$work/station.log" >&2; fail "the headless station recorded no pass"; }
kill -TERM "$station_pid"
status=0
wait "$station_pid" || status=$?
station_pid=
(( status == 0 )) || { cat "$work/station.log" >&2; fail "the headless station ended with status $status"; }
history=$(sqlite3 "$station/bd/history.db" 'select count(*) from Sensors_history')
value_rows=$(rows)
(( history == 12 * value_rows )) || fail "$history history rows for $value_rows value-log rows"
grep -q '^<6>.*Обнаружено узлов - 2' "$work/station.log" || { cat "$work/station.log" >&2; fail "no scan line with its priority"; }
echo "recorded $value_rows value-log rows and $history history rows, ended with status 0"
step "package checked"
