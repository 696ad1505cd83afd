#!/usr/bin/env bash
# Flashes every drive of the simulated array with the real kvosetup and Vorpane.so: installs what is
# missing, builds the programs, makes the sample package, starts the simulated array on a loopback address
# (inside a private network namespace when not root), runs kvosetup against it and shows what happened.
# Exits with kvosetup's exit code (1 all drives flashed, 4 some, 0 none); 2 when the build or the simulated
# array fails (the build's log stays in the work folder).
#
#   bash scripts/run-demo.sh [--dialog]
#
# --dialog opens the install dialog instead of the silent run (it needs a display).
# KVO_TIME_SCALE=0.05 runs every wait twenty times faster (the default 1 is the real pace).
# KVO_DEMO_ADDRESS / KVO_DEMO_ADDRESS_B: the controllers' loopback addresses (127.0.0.2, 127.0.0.3).
# KVO_DEMO_FOLDER: the work folder (default: a new temporary one). KVO_BUILD_DIR: the build (default build).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dialog=0
inside=0
for argument in "$@"; do
  case "$argument" in
    --dialog) dialog=1 ;;
    --inside-namespace) inside=1 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-demo: unknown argument $argument (see --help)" >&2; exit 2 ;;
  esac
done

build=${KVO_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
address=${KVO_DEMO_ADDRESS:-127.0.0.2}
address_b=${KVO_DEMO_ADDRESS_B:-127.0.0.3}
scale=${KVO_TIME_SCALE:-1}

if [ "$inside" = 0 ]; then
  bash "$repo/scripts/install-deps.sh"
  folder=${KVO_DEMO_FOLDER:-$(mktemp -d /tmp/kvo-demo.XXXXXX)}
  mkdir -p "$folder"
  # The compiler's progress goes to a log in the work folder; only its end is shown, when the build fails.
  build_log="$folder/build.log"
  echo "== building kvosetup, Vorpane.so and the sample package generator in $build (log: $build_log)"
  # A new build folder is configured as the README's build command does; one configured before keeps its
  # options (only the demo's targets are built).
  configure=(cmake -S "$repo" -B "$build")
  [ -f "$build/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if ! { "${configure[@]}" &&
      cmake --build "$build" -j "$(nproc)" --target kvosetup Vorpane make_sample_package; } >"$build_log" 2>&1; then
    echo "run-demo: the build failed; the end of $build_log:" >&2
    tail -n 40 "$build_log" >&2
    exit 2
  fi
  export KVO_DEMO_FOLDER=$folder KVO_BUILD_DIR=$build
  if [ "$(id -u)" != 0 ]; then
    # Port 443 needs root: a private network namespace with its own loopback gives it without.
    exec unshare -rn bash "$0" --inside-namespace "$@"
  fi
fi
folder=$KVO_DEMO_FOLDER
if [ "$inside" = 1 ]; then
  ip link set lo up
fi

# The host makes "KVOSYSTEM\log" and the plug-in finds it in any case; made here first so the engine log
# can be followed from its first line.
logs="$folder/drive/KVOSYSTEM/log"
mkdir -p "$logs"
cd "$folder"
"$build/tests/make_sample_package" "$folder"
cat > "$folder/scenario.json" <<EOF
{"base": "$repo/tools/array-sim/scenarios/demo.json",
 "controllers": {"A": {"properties": {"ip-address": "$address"}}, "B": {"properties": {"ip-address": "$address_b"}}}}
EOF

# Real pace: five drives, each a 15 s log-in pause, the upload and code load, a 30 s and a 5 s wait; then
# 80 s before the verification.
seconds=$(awk -v s="$scale" 'BEGIN { printf "%d", 385 * s + 5 }')
echo "== flashing the five drives of the simulated array at $address (time factor $scale):"
echo "   this takes about $((seconds / 60)) min $((seconds % 60)) s; the engine log follows as it grows"
[ "$dialog" = 1 ] && echo "   (the install dialog needs a display: DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)"

/usr/bin/python3 "$repo/tools/array-sim/array_sim.py" --address "$address" --also-address "$address_b" \
  --scenario "$folder/scenario.json" --log "$folder/array-requests.log" --final-state "$folder/array-final.json" \
  --time-scale "$scale" >"$folder/array.out" 2>"$folder/array.err" </dev/null &
array=$!
stop_array() {
  kill "$array" 2>/dev/null || true
  wait "$array" 2>/dev/null || true
}
trap stop_array EXIT
for _ in $(seq 200); do
  grep -q READY "$folder/array.out" 2>/dev/null && break
  kill -0 "$array" 2>/dev/null || { cat "$folder/array.err" >&2; exit 2; }
  sleep 0.1
done

engine_log="$logs/HVX-C_${address//./_}.log"
switches=(/lib:"$build/src/Vorpane.so" /t XR1200MM0009 /v N004 /i hvxdrive.img /n "$address" /user manage
  /passwd '!manage')
if [ "$dialog" = 0 ]; then
  switches=(/s "${switches[@]}")
fi
SYSTEMDRIVE="$folder/drive" KVO_TIME_SCALE="$scale" "$build/host/kvosetup" "${switches[@]}" &
kvosetup=$!
# The engine log as it grows, until kvosetup has ended.
tail -n +1 -s 0.2 -F --pid="$kvosetup" "$engine_log" 2>/dev/null | sed -u 's/^/   engine | /' || true
set +e
wait "$kvosetup"
result=$?
set -e
stop_array
trap - EXIT

echo
echo "== activity log ($logs/kvosetup.log)"
cat "$logs/kvosetup.log" 2>/dev/null || echo "(none)"
echo
echo "== end of the engine log ($engine_log)"
tail -n 25 "$engine_log" 2>/dev/null || echo "(none)"
echo
echo "== the array's upload lines ($folder/array-requests.log)"
grep -P '\tUPLOAD\t' "$folder/array-requests.log" 2>/dev/null || echo "(none)"
echo
echo "== kvosetup exit code: $result (1 all drives flashed, 4 some, 0 none); files in $folder"
exit "$result"
