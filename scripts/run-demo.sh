#!/usr/bin/env bash
# Sets up and builds the station, then runs it on the built-in simulated line:
# a line simulator with a demo line on a pseudo-terminal, and the station in a
# fresh station folder whose serial port is that line.
#   scripts/run-demo.sh [STATION_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build

home=${1:-$(mktemp -d /tmp/quorlex-station.XXXXXX)}
link="$home/line"
build/tools/sim/quorlex-sim --demo --link "$link" > "$home/sim.out" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "the line simulator did not start" >&2; exit 1; }

build/app/quorlex-station --init "$home" --port "$link"
echo "Station folder: $home (simulated line at $link)"

# MQTT: a local broker on a free loopback port when mosquitto is installed; the
# station publishes the demo line's polls to it.
mosquitto_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
if [ -x "$mosquitto_bin" ]; then
  mqtt_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser root\n' "$mqtt_port" > "$home/mosquitto.conf"
  "$mosquitto_bin" -c "$home/mosquitto.conf" > "$home/mosquitto.log" 2>&1 &
  mqtt_pid=$!
  trap 'kill $sim_pid $mqtt_pid 2>/dev/null || true' EXIT
  printf '[MQTT]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%s\r\nTopic=quorlex/demo\r\n' "$mqtt_port" > "$home/ini/MQTT.ini"
  echo "MQTT broker on 127.0.0.1:$mqtt_port; to watch the demo line's messages:"
  echo "  mosquitto_sub -h 127.0.0.1 -p $mqtt_port -t 'quorlex/demo/#' -v"
fi
build/app/quorlex-station --home "$home"
