#!/usr/bin/env bash
# Two people, one bookmark folder: two copies of the program run on the same
# program folder under two Wine prefixes (two wineservers, as two machines
# would be), each on its own Xvfb display with its own virtual desktop, driven
# with real X input and the capture message.
#  - interleaved captures (A captures, B captures, A saves, B saves; two
#    rounds, pages of different view sizes): every bookmark lands once, ids
#    are unique, each snapshot is its own user's page, the index checks clean;
#  - B's panel shows A's bookmarks when it is next shown;
#  - A exits while B holds the table: A ends promptly without a message box,
#    nothing is packed or lost; B goes on saving; B's exit alone packs.
# Screenshots go to BUILD_DIR/screenshots/sharing_*.png.
#   tests/e2e/sharing_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tavdbf() { "$root/build/native-release/src/cli/tavdbf" "$@"; }
fail() {
  echo "sharing_e2e: FAIL: $*" >&2
  exit 1
}
shots="$build/screenshots"
prog="$build/e2e-share"
mkdir -p "$shots"

# --- two users: a display, a prefix and a wineserver each ---
declare -A display prefix xvfb
pids=()
free_display() {
  local n
  for n in $(seq 141 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return; }
  done
  return 1
}
as() {  # as USER COMMAND... : runs with that user's display and prefix
  local u=$1
  shift
  DISPLAY=${display[$u]} WINEPREFIX=${prefix[$u]} "$@"
}
win() { local u=$1; shift; as "$u" wine "$build/tools/wait_window.exe" "$@" | tr -d '\r'; }
bg() {  # bg USER NAME EXE ARGS...
  local u=$1 name=$2
  shift 2
  as "$u" wine "$@" >"$build/e2e-share-$u-$name.log" 2>&1 &
  pids+=($!)
  printf -v "pid_${u}_$name" '%s' "$!"
}
cleanup() {
  local u pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for u in a b; do
    [ -n "${prefix[$u]:-}" ] && WINEPREFIX=${prefix[$u]} wineserver -k >/dev/null 2>&1 || true
    [ -n "${xvfb[$u]:-}" ] && kill "${xvfb[$u]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT
for u in a b; do
  n=$(free_display) || fail "no free display"
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb[$u]=$!
  display[$u]=":$n"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  prefix[$u]="$build/wineprefix-share-$u"
  if [ ! -f "${prefix[$u]}/.tav-share" ]; then
    mkdir -p "${prefix[$u]}"
    as "$u" wineboot --init >/dev/null 2>&1 || true
    as "$u" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    as "$u" wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    as "$u" wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f \
      >/dev/null 2>&1
    as "$u" wineserver -w
    touch "${prefix[$u]}/.tav-share"
  fi
  as "$u" wineserver -p >/dev/null 2>&1 || true
done
shot() { as "$1" import -window root "$shots/sharing_$2.png"; }
click() { as "$1" xdotool mousemove "$2" "$3" click 1; }
centre_of() {  # centre_of USER CLASS TEXT -> "x y"
  local _ x y w h
  read -r _ x y w h < <(win "$1" --class "$2" --visible --timeout 30 --child "$3") || return 1
  echo "$((x + w / 2)) $((y + h / 2))"
}

rm -rf "$prog"
cp -r "$build/dist" "$prog"
for u in a b; do bg "$u" tavln "$prog/tavln.exe"; done
for u in a b; do
  win "$u" --class TApplication --title Tavelin --timeout 90 >/dev/null || fail "tavln $u did not start"
done

# User A's page view is 1004 x 600 (snapshot 492 x 300), B's 800 x 500
# (snapshot 390 x 250).
declare -A width=([a]=1004 [b]=800) height=([a]=600 [b]=500) snap=([a]="492 300" [b]="390 250")
browse() {  # browse USER ROUND: a stand-in page of its own
  local u=$1 r=$2
  bg "$u" browser "$build/tools/standin_browser.exe" --url "http://$u.example.org/$r" \
    --title "Page $u$r" --width "${width[$u]}" --height "${height[$u]}" --left 0 --top 0
  win "$u" --class IEFrame --visible --timeout 30 >/dev/null || fail "no browser for $u"
}
capture() {
  as "$1" wine "$build/tools/capture_sender.exe" --wait 10 >/dev/null || fail "capture_sender $1"
  win "$1" --class TfrmCapt --visible --timeout 30 >/dev/null || fail "no add dialog for $1"
}
save() {
  local x y
  read -r x y < <(centre_of "$1" TfrmCapt "Save") || fail "no Save for $1"
  click "$1" "$x" "$y"
  win "$1" --class TfrmCapt --hidden --timeout 30 || fail "the dialog of $1 stayed open"
}
close_browser() {
  win "$1" --class IEFrame --timeout 5 --close >/dev/null || true
  win "$1" --class IEFrame --hidden --timeout 20 || fail "the browser of $1 stayed"
}

# --- interleaved captures ---
for r in 1 2; do
  browse a "$r"
  browse b "$r"
  capture a
  capture b
  [ "$r" = 1 ] && shot a dialog_a && shot b dialog_b
  save a
  save b
  close_browser a
  close_browser b
done
rows=$(tavdbf dump "$prog/Data/Data.dbf")
echo "$rows"
[ "$(echo "$rows" | tail -n +2 | wc -l)" = 4 ] || fail "4 bookmarks expected"
[ "$(echo "$rows" | tail -n +2 | cut -d, -f1 | sort -u | wc -l)" = 4 ] || fail "ids not unique"
for u in a b; do
  for r in 1 2; do
    line=$(echo "$rows" | grep ",Page $u$r,0,http://$u.example.org/$r," || true)
    [ "$(echo -n "$line" | grep -c .)" = 1 ] || fail "bookmark $u$r: '$line'"
    img=${line##*,}
    read -r w h < <(identify -format '%w %h\n' "$prog/images/$img")
    [ "$w $h" = "${snap[$u]}" ] || fail "the snapshot of $u$r is $w x $h, not ${snap[$u]}"
  done
done
tavdbf index check "$prog/Data/Data.dbf" | grep -v ': ok' && fail "index check"
echo "sharing_e2e: interleaved captures checked"

# --- B's panel shows A's bookmarks when it is next shown ---
click b 0 300
win b --class TfrmBook --visible --timeout 20 >/dev/null || fail "no panel for b"
sleep 0.5
as b import -window root -crop 300x200+0+0 +repage "$shots/sharing_panel_b.png"
click b 700 300
win b --class TfrmBook --hidden --timeout 20 || fail "the panel of b stayed"

# --- A exits while B holds the table; B goes on; B's exit alone packs ---
tavdbf delete "$prog/Data/Data.dbf" --filter "NAME='Page a1'" >/dev/null
win a --class Tglfrm --timeout 10 --close >/dev/null || fail "no main window for a"
for _ in $(seq 1 300); do kill -0 "$pid_a_tavln" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid_a_tavln" 2>/dev/null || {
  shot a exit_a
  fail "a did not end within 30 s"
}
shot a after_exit_a
[ ! -e "$prog/Data/Data.obf" ] || fail "a packed while b held the table"
[ "$(tavdbf count "$prog/Data/Data.dbf" --deleted | sed -n 's/^records: //p')" = 4 ] ||
  fail "rows were lost at a's exit"
browse b 3
capture b
save b
close_browser b
[ "$(tavdbf count "$prog/Data/Data.dbf" | sed -n 's/^visible: //p')" = 4 ] ||
  fail "b could not save after a's exit"
win b --class Tglfrm --timeout 10 --close >/dev/null || fail "no main window for b"
for _ in $(seq 1 300); do kill -0 "$pid_b_tavln" 2>/dev/null || break; sleep 0.1; done
[ -e "$prog/Data/Data.obf" ] || fail "b's exit alone did not pack"
rows=$(tavdbf dump "$prog/Data/Data.dbf" --deleted)
echo "$rows"
[ "$(echo "$rows" | tail -n +2 | wc -l)" = 4 ] || fail "the pack left $(echo "$rows" | wc -l) lines"
echo "$rows" | grep -q ",Page b3,0,http://b.example.org/3," || fail "b's last bookmark is missing"
echo "sharing_e2e: exit while another program holds the table checked"
