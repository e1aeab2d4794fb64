# Sourced by the program's end-to-end scripts and scripts/run: a Wine prefix
# whose every program runs on one virtual desktop named "shell" (so the
# taskbar with its notification area is there and tools see the program's
# windows), a working copy of the ready program folder, sample bookmarks,
# and probes that wait on the program's windows.
#   prog_begin BUILD_DIR WxH      - all of the set-up below for a script on Xvfb or
#                                   the display: prefix, Wine, desktop size,
#                                   BUILD_DIR/screenshots (in $shots), clean-up trap
#   prog_prefix BUILD_DIR         - use the desktop prefix (before tav_wine_start)
#   prog_desktop_setup WxH        - after tav_wine_start: the desktop's size
#   prog_copy BUILD_DIR DEST      - DEST becomes a fresh copy of BUILD_DIR/dist
#   prog_seed FOLDER              - three levels of folders and bookmarks with snapshots
#   prog_start FOLDER             - start tavln.exe on the desktop (pid in prog_pid)
#   probe ARGS...                 - window_probe.exe (see tools/window_probe.cpp)
#   prog_wait_exit SECONDS        - wait until tavln.exe has ended
#   check WHAT COMMAND...         - runs COMMAND quietly, counts it in $passed or
#                                   $failures and names a failure on stderr
#   press BUTTON X Y              - a real press and release at a screen point
#   win ARGS...                   - wait_window.exe (see tools/wait_window.cpp)
#   centre_of CLASS TEXT          - "x y": the centre of a visible child window by its text

passed=0
failures=0
check() {
  local what=$1
  shift
  if "$@" >/dev/null; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

prog_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prog_tavdbf="$prog_root/build/native-release/src/cli/tavdbf"

prog_prefix() {
  export WINEPREFIX="$1/wineprefix-desktop"
  prog_probe_exe="$1/tools/window_probe.exe"
}

# After tav_wine_start: every program of this prefix opens on the desktop.
prog_desktop_setup() {
  local size=$1
  if [ "$(cat "$WINEPREFIX/.tav-desktop" 2>/dev/null)" != "$size" ]; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "$size" /f >/dev/null 2>&1
    echo "$size" >"$WINEPREFIX/.tav-desktop"
  fi
}

prog_copy() {
  rm -rf "$2"
  cp -r "$1/dist" "$2"
}

# One CSV row per bookmark row; a snapshot of 492 x 300 for each bookmark.
prog_seed() {
  local dir=$1
  cat >"$dir/seed.csv" <<'CSV'
NG,NAME,NP,URL,IMG
1,NEWS,,,
2,WORLD,1,,
3,Example page,2,http://www.example.org/,3.jpg
4,Daily paper,1,http://www.example.com/paper/,4.jpg
5,TOOLS,,,
6,Compilers,5,http://www.example.net/compilers/,6.jpg
7,Old page,5,http://www.example.net/old/,7.jpg
8,LINKS,5,,
CSV
  "$prog_tavdbf" import "$dir/Data/Data.dbf" "$dir/seed.csv" >/dev/null
  rm -f "$dir/seed.csv"
  local ng name colour font=()
  local dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  [ -f "$dejavu" ] && font=(-font "$dejavu")
  for ng in 3 4 6 7; do
    case $ng in
      3) name="Example page"; colour="#2d6cb5" ;;
      4) name="Daily paper"; colour="#b5562d" ;;
      6) name="Compilers"; colour="#3a8f4a" ;;
      7) name="Old page"; colour="#777777" ;;
    esac
    convert -size 492x300 "xc:$colour" "${font[@]}" -fill white -draw "rectangle 0,0 491,40" \
      -fill black -pointsize 22 -annotate +12+28 "$name" \
      -fill white -pointsize 16 -annotate +12+80 "A snapshot of the page, 492 x 300" \
      -quality 80 "$dir/images/$ng.jpg"
  done
}

# Marks record N (from 1) deleted, as a delete through the program leaves it.
prog_mark_deleted() {
  local table=$1 n=$2 header record
  header=$("$prog_tavdbf" info "$table" | awk '/^header length:/ {print $3}')
  record=$("$prog_tavdbf" info "$table" | awk '/^record length:/ {print $3}')
  printf '*' | dd of="$table" bs=1 seek=$((header + record * (n - 1))) conv=notrunc status=none
}

win() { wine "$e2e_build/tools/wait_window.exe" "$@" | tr -d '\r'; }
centre_of() {
  local _ x y w h
  read -r _ x y w h < <(win --class "$1" --visible --timeout 20 --child "$2") || return 1
  echo "$((x + w / 2)) $((y + h / 2))"
}

press() {
  xdotool mousemove "$2" "$3" click "$1"
}

prog_start() {
  local dir=$1
  wine "$dir/tavln.exe" >"$dir.log" 2>&1 &
  prog_pid=$!
}

probe() {
  wine "$prog_probe_exe" "$@" | tr -d '\r'
}

prog_wait_exit() {
  local limit=$1 waited=0
  while kill -0 "$prog_pid" 2>/dev/null; do
    if [ "$waited" -ge $((limit * 10)) ]; then return 1; fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# The tray icon's point: the right end of the taskbar (icon_x, icon_y).
prog_tray_point() {
  local tx ty tw th
  read -r _ tx ty tw th _ < <(probe --class Shell_TrayWnd --timeout 30)
  icon_x=$((tx + tw - 11))
  icon_y=$((ty + th / 2))
}

# Clicks an item of the open tray menu: Help, About, Exit (a separator
# stands between About and Exit; items are about 17 pixels high).
prog_menu_click() {
  local mx my mw mh
  read -r _ mx my mw mh _ < <(probe --class '#32768' --state visible)
  # The icon's tooltip may cover the lowest item: move onto the menu first
  # and let the tooltip go.
  xdotool mousemove $((mx + mw / 2)) $((my + 3 + 8))
  probe --class tooltips_class32 --state hidden --timeout 5 >/dev/null 2>&1 || true
  case $1 in
    Help) xdotool mousemove $((mx + mw / 2)) $((my + 3 + 8)) click 1 ;;
    About) xdotool mousemove $((mx + mw / 2)) $((my + 3 + 17 + 8)) click 1 ;;
    Exit) xdotool mousemove $((mx + mw / 2)) $((my + mh - 3 - 8)) click 1 ;;
  esac
}

# The sample tree, sorted by text: NEWS (Daily paper, WORLD (Example page)),
# TOOLS (Compilers, LINKS, Old page). Double clicks open NEWS, then WORLD,
# then TOOLS; rows are prog_row pixels high (Wine's default font) from the panel's top.
prog_row=16
prog_row_y() {
  echo $((4 + prog_row * $1 + prog_row / 2))
}
prog_open_sample_tree() {
  xdotool mousemove 40 "$(prog_row_y 0)" click --repeat 2 --delay 80 1  # NEWS
  xdotool mousemove 50 "$(prog_row_y 2)" click --repeat 2 --delay 80 1  # WORLD
  xdotool mousemove 40 "$(prog_row_y 4)" click --repeat 2 --delay 80 1  # TOOLS
}

# Ends what the scripts started, the desktop prefix's wineserver included.
prog_stop() {
  e2e_stop
  wineserver -k >/dev/null 2>&1 || true
}

prog_begin() {
  prog_prefix "$1"
  e2e_start "$1"
  trap prog_stop EXIT
  prog_desktop_setup "$2"
  shots=$1/screenshots
  mkdir -p "$shots"
}
