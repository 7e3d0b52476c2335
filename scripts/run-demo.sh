#!/usr/bin/env bash
# Sets up and builds the station, then runs it on the built-in simulated line:
# the line simulator with the demo line on a pseudo-terminal, and the station in
# a station folder whose serial port is that line, recording every poll into its
# SQLite history database and its daily logs from the start.
#
#   scripts/run-demo.sh [--no-setup] [FOLDER] [-- STATION_OPTION...]
#
# FOLDER         the station folder; made when it does not exist, kept when it does
#                (its history goes on). Without it a temporary folder is used and
#                removed when the demo ends.
# --no-setup     use the build as it is: no package check, no build
# -- OPTION...   options for quorlex-station, e.g. -- --autostart to scan and poll
#                at once
# QLX_BUILD_DIR  the build to use (default: build)
#
# The demo ends when the station ends ("Файл" -> "Выход"), or on SIGTERM or
# SIGINT (Ctrl+C), which close the station as "Выход" would; the simulator and
# everything else the script started end with it. The exit status is the
# station's.
set -euo pipefail
started_in=$PWD
cd "$(dirname "$0")/.."
build=${QLX_BUILD_DIR:-build}

setup=1
home=
station_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-setup) setup=0 ;;
    --) shift; station_options=("$@"); break ;;
    -*) echo "run-demo.sh: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
    *) [ -z "$home" ] || { echo "run-demo.sh: one station folder only" >&2; exit 2; }
       home=$1
       [[ $home = /* ]] || home=$started_in/$home ;; # relative to where the script was started
  esac
  shift
done
[ "$setup" = 0 ] || scripts/setup.sh "$build"

# The station folder.
temporary=
if [ -z "$home" ]; then
  home=$(mktemp -d /tmp/quorlex-station.XXXXXX)
  temporary=$home
fi
mkdir -p "$home"
home=$(cd "$home" && pwd)
link="$home/line"

# Everything started here ends with the script, the station first.
station=
signalled=0
pids=()
stop_station() {
  signalled=1
  [ -n "$station" ] || exit 1 # not started yet: nothing to close
  kill -TERM "$station" 2>/dev/null || true
}
clean_up() {
  if [ -n "$station" ]; then stop_station; wait "$station" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "$temporary" ] || rm -rf "$temporary"
}
trap clean_up EXIT
trap stop_station TERM INT

# The line simulator with the demo line; the station's end is the link in the folder.
"$build"/tools/sim/quorlex-sim --demo --link "$link" >/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$link" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ -e "$link" ] || { echo "run-demo.sh: the line simulator did not start" >&2; exit 1; }

# A ready folder on that line, recording to the database and the logs, with
# "Сократить время ожидания" on: an exchange ends as soon as its answer is in.
set_ini_key() { # FILE SECTION KEY VALUE: the key set, every other line kept
  touch "$1"
  awk -v section="[$2]" -v key="$3" -v value="$4" '
    { sub(/\r$/, "") }
    /^\[/ { if (inside && !done) { print key "=" value; done = 1 }
            inside = tolower($0) == tolower(section) }
    inside && index(tolower($0), tolower(key) "=") == 1 { if (!done) print key "=" value; done = 1; next }
    { print }
    END { if (!done) { if (!inside) print section; print key "=" value } }' "$1" | sed 's/$/\r/' > "$1.new"
  mv "$1.new" "$1"
}
"$build"/app/quorlex-station --init "$home" --port "$link"
set_ini_key "$home/ini/QLXN.ini" Record in_bd 1
set_ini_key "$home/ini/QLXN.ini" Record in_file 1
set_ini_key "$home/ini/QLXN.ini" Network FastSpeed 1
echo "Station folder: $home${temporary:+ (removed at the end)}, simulated line at $link"

# MQTT: a local broker on a free loopback port when mosquitto is installed; the
# station publishes the demo line's polls to it.
mosquitto_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
if [ -x "$mosquitto_bin" ]; then
  mqtt_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser root\n' "$mqtt_port" > "$home/mosquitto.conf"
  "$mosquitto_bin" -c "$home/mosquitto.conf" > "$home/mosquitto.log" 2>&1 &
  pids+=($!)
  printf '[MQTT]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%s\r\nTopic=quorlex/demo\r\n' "$mqtt_port" > "$home/ini/MQTT.ini"
  echo "MQTT broker on 127.0.0.1:$mqtt_port; to watch the demo line's messages:"
  echo "  mosquitto_sub -h 127.0.0.1 -p $mqtt_port -t 'quorlex/demo/#' -v"
fi

# The station; a signal to the script closes it, and the script waits until it has.
"$build"/app/quorlex-station --home "$home" ${station_options[@]+"${station_options[@]}"} &
station=$!
status=0
wait "$station" || status=$?
while [ "$signalled" = 1 ]; do # the signal cut the wait short: wait for the close
  signalled=0
  status=0
  wait "$station" 2>/dev/null || status=$?
done
station=
exit "$status"
