# Sourced by the end-to-end scripts: starts (or reuses) the X display, the
# private Wine prefix and wineserver, runs Windows programs in the background,
# waits on conditions with time limits, takes screenshots, and cleans up
# everything it started (registered with e2e_start's EXIT trap).
#   e2e_start BUILD_DIR         - BUILD_DIR holds tools/*.exe (e.g. build/win32)
#   e2e_run_bg NAME EXE ARGS... - start a Windows program; its pid in e2e_pid_NAME
#   e2e_wait_file PATH SECONDS
#   e2e_wait_window CLASS SECONDS [TITLE]  - prints "HWND x y w h"
#   e2e_close_window CLASS [TITLE]
#   e2e_screenshot OUT.png [WxH+X+Y]
#   e2e_stop                    - also run by the trap

e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$e2e_root
. "$e2e_root/scripts/wine-env"

e2e_build=
e2e_pids=()

e2e_start() {
  e2e_build=$(cd "$1" && pwd)
  # The server and its desktop stay up for the whole script (tav_wine_start).
  tav_wine_start
  trap e2e_stop EXIT
}

e2e_run_bg() {
  local name=$1
  shift
  wine "$@" >"$e2e_build/e2e-$name.log" 2>&1 &
  local pid=$!
  e2e_pids+=("$pid")
  printf -v "e2e_pid_$name" '%s' "$pid"
}

e2e_wait_file() {
  local path=$1 limit=$2 waited=0
  while [ ! -e "$path" ]; do
    if [ "$waited" -ge $((limit * 10)) ]; then
      echo "e2e: $path did not appear within ${limit}s" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

e2e_wait_window() {
  local cls=$1 limit=$2 title=${3:-}
  if [ -n "$title" ]; then
    wine "$e2e_build/tools/wait_window.exe" --class "$cls" --title "$title" --timeout "$limit" --visible | tr -d '\r'
  else
    wine "$e2e_build/tools/wait_window.exe" --class "$cls" --timeout "$limit" --visible | tr -d '\r'
  fi
}

e2e_close_window() {
  local cls=$1 title=${2:-}
  if [ -n "$title" ]; then
    wine "$e2e_build/tools/wait_window.exe" --class "$cls" --title "$title" --timeout 5 --close >/dev/null
  else
    wine "$e2e_build/tools/wait_window.exe" --class "$cls" --timeout 5 --close >/dev/null
  fi
}

e2e_screenshot() {
  local out=$1 crop=${2:-}
  mkdir -p "$(dirname "$out")"
  if [ -n "$crop" ]; then
    import -window root -crop "$crop" +repage "$out"
  else
    import -window root "$out"
  fi
}

# Waits up to SECONDS until the screen's area CROP (WxH+X+Y) shows at least
# COLOURS colours: a window that is mapped but not yet painted is one or two
# flat colours, a painted dialog with a picture many more.
e2e_wait_drawn() {
  local crop=$1 colours=$2 limit=${3:-30} n=0 i
  for i in $(seq 1 $((limit * 4))); do
    n=$(import -window root -crop "$crop" +repage -format %k info: 2>/dev/null || echo 0)
    [ "$n" -ge "$colours" ] && return 0
    sleep 0.25
  done
  echo "e2e: $crop shows $n colours after ${limit}s, not $colours" >&2
  return 1
}

# Waits for the programs started here to end by themselves, up to SECONDS,
# then ends the ones still running.
e2e_wait_programs() {
  local limit=$1 pid waited
  for pid in "${e2e_pids[@]}"; do
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((limit * 10)) ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
  done
}

e2e_stop() {
  local pid
  for pid in "${e2e_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  e2e_pids=()
  # What this script started goes down with it: the prefix's server and
  # Xvfb (tav_wine_stop ends only its own).
  tav_wine_stop
}
