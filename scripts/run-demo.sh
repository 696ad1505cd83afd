#!/usr/bin/env bash
# Flashes every drive of the simulated array with the real kvosetup and Vorpane.so: installs what is
# missing, builds the programs, makes the sample package, starts the simulated array on a loopback address
# (inside a private network namespace when not root), runs kvosetup against it and shows what happened.
#
#   bash scripts/run-demo.sh [--dialog] [--help]
#
# Exit code: kvosetup's (0 not successful, 1 successful, 2 reboot required, 3 not performed, 4 partially
# successful); 128+N when kvosetup was ended by signal N, or when the demo was stopped by it (Ctrl-C: 130);
# 10 when the demo itself failed (an unknown argument, --dialog without a display it can reach, the build,
# the sample package, the simulated array or the private network namespace); the build's log stays in the
# work folder.
#
# --dialog runs the install dialog instead of the silent run, on the window system kvosetup would choose. On
# a display (DISPLAY or WAYLAND_DISPLAY) you press its buttons; with QT_QPA_PLATFORM=offscreen no one can,
# so the dialog driver presses Install, then Close, and the demo prints what the pages showed.
# KVO_TIME_SCALE=0.01 runs every wait a hundred times faster (the default 1 is the real pace).
# KVO_DEMO_ADDRESS / KVO_DEMO_ADDRESS_B: the controllers' loopback addresses (127.0.0.2, 127.0.0.3).
# KVO_DEMO_FOLDER: the work folder (default: a new temporary one). KVO_BUILD_DIR: the build (default build;
# one configured before keeps its options but for KVO_BUILD_TESTS, which the demo turns on: the sample
# package generator is a test program).
set -eEuo pipefail

# The demo's own failures end with 10, a code kvosetup never returns.
own_failure=10
trap 'code=$?; echo "run-demo: stopped at line $LINENO: $BASH_COMMAND ended with $code" >&2; exit $own_failure' ERR
fail() {
  echo "run-demo: $*" >&2
  exit "$own_failure"
}

repo=$(cd "$(dirname "$0")/.." && pwd)
dialog=0
inside=0
namespace_check=0
for argument in "$@"; do
  case "$argument" in
    --dialog) dialog=1 ;;
    --inside-namespace) inside=1 ;;
    --check-namespace) namespace_check=1 ;;
    -h|--help) sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) fail "unknown argument $argument (see --help)" ;;
  esac
done
# --inside-namespace is the demo's own call of itself, which gives it its work folder.
if [ "$inside" = 1 ] && [ -z "${KVO_DEMO_FOLDER:-}" ]; then
  fail "--inside-namespace is the demo's own argument: run it without (see --help)"
fi

# The children the demo starts; each is ended when the demo ends, however it ends. The build step runs in a
# session of its own, whose every process (the build tool, its compilers) is ended with it.
builder=
array=
kvosetup=
follower=
folder=

# Waits up to $3 tenths of a second for child $1 to end, then ends $2 (the child, or -child for its process
# group) with SIGKILL, and reaps the child.
reap() {
  local tenths=$3
  while [ "$tenths" -gt 0 ] && kill -0 -- "$2" 2>/dev/null; do
    sleep 0.1
    tenths=$((tenths - 1))
  done
  kill -KILL -- "$2" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Ends child $1 (with its process group when $2 is -$1, or alone when it has not made that group yet) with
# SIGTERM, or with SIGKILL when it has not ended 10 s later.
end_child() {
  [ -n "$1" ] || return 0
  local target=${2:-$1}
  if kill -- "$target" 2>/dev/null; then
    reap "$1" "$target" 100
  elif [ "$target" != "$1" ] && kill -- "$1" 2>/dev/null; then
    reap "$1" "$1" 100
  fi
}

# The build, kvosetup, then the engine log's follower (which ends with kvosetup) and the simulated array;
# then any other child still running: one started a moment before a stop, which came before its id was kept.
end_children() {
  local job
  end_child "$builder" "-$builder"
  end_child "$kvosetup"
  [ -z "$follower" ] || reap "$follower" "$follower" 20
  end_child "$array"
  builder='' kvosetup='' follower='' array=''
  for job in $(jobs -pr); do
    end_child "$job" "-$job"
  done
}
trap end_children EXIT

# Runs a build step with its output added to the build's log, in a session of its own (setsid forks only for
# a group leader, which a job of this shell is not: the step's process id is its group's), waited for in the
# background so that a stop is taken at once. Its own redirection keeps the closing line of a stop out of
# the log.
build_step() {
  setsid -w "$@" >>"$build_log" 2>&1 </dev/null &
  builder=$!
  local code=0
  wait "$builder" || code=$?
  builder=
  return "$code"
}

# Ctrl-C or another signal that stops the demo: its children end, a closing line says so, and the demo
# ends by that signal. Run with errexit and the ERR trap off ("|| :"): a stop that comes while bash starts a
# pipeline has bash give the handler's first command that pipeline's status, which is not the demo's failure.
stopped() {
  trap '' INT TERM HUP
  trap - EXIT
  end_children
  # A terminal that hung up takes no line.
  if [ -n "$folder" ]; then
    echo "== the demo was stopped (SIG$1); files in $folder" 2>/dev/null || true
  else
    echo "== the demo was stopped (SIG$1) before it made its work folder" 2>/dev/null || true
  fi
  trap - "$1"
  kill -s "$1" $$
}
trap 'stopped INT || :' INT
trap 'stopped TERM || :' TERM
trap 'stopped HUP || :' HUP

# Adds reason $1 to the list of why no display was reached.
unreachable() { unreached+="${unreached:+, }$1"; }

# The dialog's window system as kvosetup chooses it: the list in QT_QPA_PLATFORM (else "xcb", or
# "wayland;xcb" in a Wayland session) tried in order, the first that starts taken. Sets dialog to
# "offscreen" (no one can press a button: the dialog driver does) or "display" (one a person sees, reached
# now); otherwise sets unreached to why there is none and fails.
choose_dialog() {
  local list=${QT_QPA_PLATFORM:-} entries entry name socket
  if [ -z "$list" ]; then
    list=xcb
    if [ "${XDG_SESSION_TYPE:-}" = wayland ] || { [ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ]; }; then
      list="wayland;xcb"
    fi
  fi
  unreached=
  IFS=';' read -ra entries <<<"$list"
  for entry in "${entries[@]}"; do
    name=${entry%%:*}
    case "$name" in
      '') ;;
      offscreen)
        dialog=offscreen
        return 0
        ;;
      xcb)
        # A connection as X clients make it, with the display's access cookie.
        if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
          dialog=display
          return 0
        fi
        unreachable "the X display ${DISPLAY:-(DISPLAY is not set)} cannot be reached"
        ;;
      wayland*)
        socket=${WAYLAND_DISPLAY:-wayland-0}
        [ "${socket#/}" != "$socket" ] || socket=${XDG_RUNTIME_DIR:-(XDG_RUNTIME_DIR is not set)}/$socket
        if timeout 10 /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
          "$socket" 2>/dev/null; then
          dialog=display
          return 0
        fi
        unreachable "the Wayland display $socket cannot be reached"
        ;;
      minimal*)
        unreachable "the platform $name shows the dialog to no one"
        return 1
        ;;
      *)
        unreachable "the demo's dialog runs on xcb, wayland or offscreen, not $name"
        return 1
        ;;
    esac
  done
  return 1
}
offscreen_hint="run it as QT_QPA_PLATFORM=offscreen bash scripts/run-demo.sh --dialog, or leave out --dialog"

# In the private network namespace the demo runs in when not root: its loopback is brought up, and a display
# reached over the network (ssh's X forwarding, "localhost:10") is not there.
namespace_checks() {
  ip link set lo up
  if [ "$dialog" = 1 ] && ! choose_dialog; then
    fail "--dialog needs a display (DISPLAY or WAYLAND_DISPLAY), and in the private network namespace the" \
      "demo runs in when not root $unreached; run the demo as root, or $offscreen_hint"
  fi
}
if [ "$namespace_check" = 1 ]; then
  namespace_checks
  exit 0
fi
if [ "$dialog" = 1 ] && [ -z "${QT_QPA_PLATFORM:-}${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  fail "--dialog needs a display (DISPLAY or WAYLAND_DISPLAY); without one, $offscreen_hint"
fi

build=${KVO_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
address=${KVO_DEMO_ADDRESS:-127.0.0.2}
address_b=${KVO_DEMO_ADDRESS_B:-127.0.0.3}
scale=${KVO_TIME_SCALE:-1}

if [ "$inside" = 0 ]; then
  bash "$repo/scripts/install-deps.sh"
  # Before anything is built: a display that cannot be reached would end kvosetup's dialog as a run
  # without one ("not successful"), and one no one sees would wait for ever.
  if [ "$dialog" = 1 ] && ! choose_dialog; then
    fail "--dialog needs a display (DISPLAY or WAYLAND_DISPLAY), and $unreached; without one, $offscreen_hint"
  fi
  if [ "$(id -u)" != 0 ]; then
    # Port 443 needs root: a private network namespace with its own loopback gives it without. Tried before
    # the build, and apart, since unshare's own failure (1) would read as kvosetup's "successful".
    unshare -rn true 2>/dev/null ||
      fail "no private network namespace for the simulated array (unshare -rn failed); run the demo as root"
    if [ "$dialog" = display ]; then
      unshare -rn bash "$0" --check-namespace "$@" || exit "$own_failure"
    fi
  fi
  if [ "$dialog" = offscreen ]; then
    targets=(kvosetup Vorpane make_sample_package dialog_driver)
    built="kvosetup, Vorpane.so, the sample package generator and the dialog driver"
  else
    targets=(kvosetup Vorpane make_sample_package)
    built="kvosetup, Vorpane.so and the sample package generator"
  fi
  folder=${KVO_DEMO_FOLDER:-$(mktemp -d /tmp/kvo-demo.XXXXXX)}
  mkdir -p "$folder"
  # The compiler's progress goes to a log in the work folder; only its end is shown, when the build fails.
  build_log="$folder/build.log"
  echo "== building $built in $build (log: $build_log)"
  # A new build folder is configured as scripts/test.sh configures one; one configured before keeps its
  # options (only the demo's targets are built), but for KVO_BUILD_TESTS: the sample package generator and
  # the dialog driver are test programs.
  configure=(cmake -S "$repo" -B "$build" -DKVO_BUILD_TESTS=ON)
  if [ -f "$build/CMakeCache.txt" ]; then
    tests=$(sed -n 's/^KVO_BUILD_TESTS:BOOL=//p' "$build/CMakeCache.txt")
    case "${tests^^}" in
      '' | ON | YES | TRUE | Y | [1-9]*) ;;
      *) echo "   (KVO_BUILD_TESTS was $tests there; now ON, since the sample package generator is a test program)" ;;
    esac
  else
    configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  fi
  : >"$build_log"
  if ! build_step "${configure[@]}" ||
    ! build_step cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; then
    echo "run-demo: the build failed; the end of $build_log:" >&2
    tail -n 40 "$build_log" >&2
    exit "$own_failure"
  fi
  export KVO_DEMO_FOLDER=$folder KVO_BUILD_DIR=$build
  [ "$(id -u)" = 0 ] || exec unshare -rn bash "$0" --inside-namespace "$@"
fi
folder=$KVO_DEMO_FOLDER
[ "$inside" = 0 ] || namespace_checks

# The host makes "KVOSYSTEM\log" and the plug-in finds it in any case; made here first so the engine log
# can be followed from its first line.
logs="$folder/drive/KVOSYSTEM/log"
mkdir -p "$logs"
engine_log="$logs/HVX-C_${address//./_}.log"
activity_log="$logs/kvosetup.log"
requests_log="$folder/array-requests.log"
# A work folder used before keeps the logs of its runs, which grow: only what this run adds is shown, from
# the byte after each log's present end.
after_end() { echo $(($(stat -c %s "$1" 2>/dev/null || echo 0) + 1)); }
engine_from=$(after_end "$engine_log")
activity_from=$(after_end "$activity_log")
requests_from=$(after_end "$requests_log")
# What log $1 gained from byte $2 on, through the filter command that follows if any, or "(none)". The
# filter runs in the command substitution: a pipeline of the demo's own that a stop finds half started has
# bash wait for its first process, which a log longer than a pipe holds would keep writing for ever.
added() {
  local part filter=("${@:3}")
  [ "${#filter[@]}" -gt 0 ] || filter=(cat)
  part=$(tail -c +"$2" "$1" 2>/dev/null | "${filter[@]}") || part=
  if [ -n "$part" ]; then printf '%s\n' "$part"; else echo "(none)"; fi
}
cd "$folder"
"$build/tests/make_sample_package" "$folder" || fail "the sample package generator failed (exit code $?)"
cat > "$folder/scenario.json" <<EOF
{"base": "$repo/tools/array-sim/scenarios/demo.json",
 "controllers": {"A": {"properties": {"ip-address": "$address"}}, "B": {"properties": {"ip-address": "$address_b"}}}}
EOF

# Real pace: five drives, each a 15 s log-in pause, the upload and code load, a 30 s and a 5 s wait; then
# 80 s before the verification. Measured: 6 min 23 s at 1, 5.2 s at 0.01.
seconds=$(awk -v s="$scale" 'BEGIN { printf "%.0f", 381 * s + 1.5 }')
took="$seconds s"
[ "$seconds" -lt 60 ] || took="$((seconds / 60)) min $((seconds % 60)) s"
echo "== flashing the five drives of the simulated array at $address (time factor $scale):"
echo "   this takes about $took; the engine log follows as it grows"
if [ "$dialog" = offscreen ]; then
  echo "   (the install dialog on the offscreen platform: the dialog driver presses Install, then Close)"
elif [ "$dialog" = display ]; then
  echo "   (the install dialog opens: press Install, then Close on the result page)"
fi

# The READY of a run before is not this array's: its output is emptied before it starts.
: >"$folder/array.out"
/usr/bin/python3 "$repo/tools/array-sim/array_sim.py" --address "$address" --also-address "$address_b" \
  --scenario "$folder/scenario.json" --log "$requests_log" --final-state "$folder/array-final.json" \
  --time-scale "$scale" >"$folder/array.out" 2>"$folder/array.err" </dev/null &
array=$!
for _ in $(seq 200); do
  grep -q READY "$folder/array.out" 2>/dev/null && break
  kill -0 "$array" 2>/dev/null || fail "the simulated array did not start: $(tail -n 20 "$folder/array.err")"
  sleep 0.1
done

switches=(/lib:"$build/src/Vorpane.so" /t XR1200MM0009 /v N004 /i hvxdrive.img /n "$address" /user manage
  /passwd '!manage')
pages="$folder/dialog-pages.txt"
export SYSTEMDRIVE="$folder/drive" KVO_TIME_SCALE="$scale"
case "$dialog" in
  0) "$build/host/kvosetup" /s "${switches[@]}" & ;;
  display) "$build/host/kvosetup" "${switches[@]}" & ;;
  # The same command line as kvosetup's; the driver writes one line for each text a page showed.
  offscreen) "$build/tests/dialog_driver" "${switches[@]}" >"$pages" & ;;
esac
kvosetup=$!
# The engine log as it grows, until kvosetup has ended. Followed in the background, so that the demo's
# wait for kvosetup gives way to a signal at once (a background job ignores Ctrl-C: the demo ends both); one
# job the demo starts with one fork, so that a stop never finds it half started (bash would wait for its
# first process, which follows kvosetup, before the stop could end kvosetup).
{ tail -c +"$engine_from" -s 0.2 -F --pid="$kvosetup" "$engine_log" 2>/dev/null |
  sed -u 's/^/   engine | /' || :; } &
follower=$!
result=0
wait "$kvosetup" || result=$?
kvosetup=
end_children

if [ "$dialog" = offscreen ]; then
  echo
  echo "== what the install dialog's pages showed, and between them what the plug-in printed ($pages)"
  # A driver line is a name and a text whose line breaks stand as \r and \n; any other line is the plug-in's.
  awk '/^(confirmation|install-enabled|result|live|box|exit) / {
         name = $1; text = substr($0, length(name) + 2); gsub(/\\r/, "", text)
         n = split(text, lines, /\\n/); for (i = 1; i <= n; i++) printf "   %-15s | %s\n", name, lines[i]; next }
       { printf "   %-15s | %s\n", "plug-in", $0 }' "$pages"
fi
echo
echo "== activity log ($activity_log)"
added "$activity_log" "$activity_from"
echo
echo "== end of the engine log ($engine_log)"
added "$engine_log" "$engine_from" tail -n 25
echo
echo "== the array's upload lines ($requests_log)"
added "$requests_log" "$requests_from" grep -P '\tUPLOAD\t'
echo
case "$result" in
  0) meaning="not successful" ;;
  1) meaning="successful" ;;
  2) meaning="reboot required" ;;
  3) meaning="not performed" ;;
  4) meaning="partially successful" ;;
  *)
    if [ "$result" -gt 128 ] && signal=$(kill -l "$((result - 128))" 2>/dev/null); then
      meaning="ended by signal $((result - 128))${signal:+ (SIG$signal)}"
    else
      meaning="not one of kvosetup's results"
    fi
    ;;
esac
echo "== kvosetup exit code: $result, $meaning; files in $folder"
exit "$result"
