#!/usr/bin/env bash
# Two people, one bookmark folder: two copies of the program run on the same
# program folder under two Wine prefixes (two wineservers, as two machines
# would be), each on its own Xvfb display with its own 1024 x 768 virtual
# desktop and taskbar, driven with real X input and the capture message.
#  - interleaved captures (A captures, B captures, A saves, B saves; two
#    rounds, stand-in pages of different view sizes): every bookmark lands
#    once, ids are unique, each snapshot is its own user's page;
#  - a folder A adds is in B's add dialog at B's next capture, and the
#    bookmark B files there is in A's panel when A shows it next;
#  - A deletes that folder while B's panel shows it open: B goes on, and its
#    panel shows the truth when shown next;
#  - A saves properties of a row another user's program holds locked:
#    "Record locked.", the dialog stays usable and saves after the release;
#  - A exits while B holds the table: A ends promptly without a message box,
#    nothing is packed or lost; B goes on saving; B's exit alone packs.
# The index checks clean at the end. Screenshots: BUILD_DIR/screenshots/sharing_*.png.
#   tests/e2e/sharing_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tavdbf() { "$root/build/native-release/src/cli/tavdbf" "$@"; }
shots="$build/screenshots"
prog="$build/e2e-share"
mkdir -p "$shots"

passed=0
failures=0
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
# A step the rest depends on.
must() {
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || {
    echo "sharing_e2e: FAILED: $what (the rest depends on it)" >&2
    exit 1
  }
}

# --- two users: a display, a prefix, a wineserver and a desktop each ---
declare -A display prefix xvfb keeper keeper_fd keeper_fifo
pids=()
as() {  # as USER COMMAND... : runs with that user's display and prefix
  local u=$1
  shift
  DISPLAY=${display[$u]} WINEPREFIX=${prefix[$u]} "$@"
}
probe() { local u=$1; shift; as "$u" wine "$build/tools/window_probe.exe" "$@" </dev/null | tr -d '\r'; }
win() { local u=$1; shift; as "$u" wine "$build/tools/wait_window.exe" "$@" </dev/null | tr -d '\r'; }
press() { as "$1" xdotool mousemove "$3" "$4" click "$2"; }
key() { local u=$1; shift; as "$u" xdotool key "$@"; }
shot() { as "$1" import -window root ${3:+-crop "$3" +repage} "$shots/sharing_$2.png"; }
bg() {  # bg USER NAME EXE ARGS... (pid in pid_USER_NAME)
  local u=$1 name=$2
  shift 2
  as "$u" wine "$@" >"$build/e2e-share-$u-$name.log" 2>&1 </dev/null &
  pids+=($!)
  printf -v "pid_${u}_$name" '%s' "$!"
}
cleanup() {
  local u pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for u in a b; do
    if [ -n "${keeper[$u]:-}" ]; then
      eval "exec ${keeper_fd[$u]}>&-"
      rm -f "${keeper_fifo[$u]}"
      kill "${keeper[$u]}" 2>/dev/null || true
    fi
    [ -n "${prefix[$u]:-}" ] && { as "$u" wineserver -k >/dev/null 2>&1 || true; }
    [ -n "${xvfb[$u]:-}" ] && { kill "${xvfb[$u]}" 2>/dev/null || true; }
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo "sharing_e2e: stopped at line $LINENO" >&2' ERR
free_display() {
  local n
  for n in $(seq 161 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return; }
  done
  return 1
}
for u in a b; do
  n=$(free_display) || must "a free X display" false
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb[$u]=$!
  display[$u]=":$n"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  prefix[$u]="$build/wineprefix-share-$u"
  if [ ! -f "${prefix[$u]}/.tav-share" ]; then
    mkdir -p "${prefix[$u]}"
    as "$u" wineboot --init >/dev/null 2>&1 || true
    as "$u" wineserver -w || true
    as "$u" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    as "$u" wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    as "$u" wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f \
      >/dev/null 2>&1
    as "$u" wineserver -w || true
    touch "${prefix[$u]}/.tav-share"
  fi
  # The server, its desktop and system processes stay up for the whole run
  # (see tav_wine_keep_up in scripts/wine-env).
  as "$u" wineserver -p >/dev/null 2>&1 || true
  as "$u" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  keeper_fifo[$u]=$(mktemp -u "${TMPDIR:-/tmp}/tav-share-keeper.XXXXXX")
  mkfifo "${keeper_fifo[$u]}"
  exec {fd}<>"${keeper_fifo[$u]}"
  keeper_fd[$u]=$fd
  as "$u" wine cmd.exe /c "set /p _=" <"${keeper_fifo[$u]}" >/dev/null 2>&1 {fd}>&- &
  keeper[$u]=$!
done
echo "sharing_e2e: user a on ${display[a]}, user b on ${display[b]}"

# A centre of a visible child window found by its text: "x y".
centre_of() {  # centre_of USER CLASS TEXT
  local _ x y w h
  read -r _ x y w h < <(win "$1" --class "$2" --visible --timeout 30 --child "$3") || return 1
  echo "$((x + w / 2)) $((y + h / 2))"
}
click_text() {  # click_text USER CLASS TEXT
  local x y
  read -r x y < <(centre_of "$1" "$2" "$3") || return 1
  press "$1" 1 "$x" "$y"
}
rows() { tavdbf count "$prog/Data/Data.dbf" | sed -n 's/^visible: //p'; }
slots() { tavdbf count "$prog/Data/Data.dbf" | sed -n 's/^records: //p'; }
ng_of() { tavdbf dump "$prog/Data/Data.dbf" --filter "NAME='$1'" --fields NG | sed -n 2p; }
# Rows of a tree (16 pixels high, from 4 pixels below its top).
row_y() { echo $((4 + 16 * $1 + 8)); }

rm -rf "$prog"
cp -r "$build/dist" "$prog"
printf 'NG,NAME,NP,URL,IMG\n1,INBOX,,,\n' >"$prog/inbox.csv"
tavdbf import "$prog/Data/Data.dbf" "$prog/inbox.csv" >/dev/null
rm "$prog/inbox.csv"
for u in a b; do bg "$u" tavln "$prog/tavln.exe"; done
for u in a b; do
  must "tavln of $u starts" probe "$u" --class TfrmProp --timeout 90
done

# A page of its own per user: A's view and B's differ in size.
declare -A width=([a]=1004 [b]=800) height=([a]=600 [b]=480) snap
browse() {  # browse USER ROUND
  local u=$1 r=$2 vw vh
  bg "$u" browser "$build/tools/standin_browser.exe" --url "http://$u.example.org/$r" \
    --title "Page $u$r" --width "${width[$u]}" --height "${height[$u]}" --left 0 --top 0
  must "a browser for $u" win "$u" --class IEFrame --visible --timeout 30
  read -r _ _ _ vw vh < <(win "$u" --class IEFrame --child-class "Shell DocObject View")
  # The shot leaves out the view's 20 rightmost columns; the snapshot is half of it.
  snap[$u]="$(((vw - 20 + 1) / 2)) $(((vh + 1) / 2))"
}
capture() {
  must "the capture message of $1" as "$1" wine "$build/tools/capture_sender.exe" --wait 10
  must "the add dialog of $1" win "$1" --class TfrmCapt --visible --timeout 30
}
save() {
  click_text "$1" TfrmCapt "Save"
  must "Save closes the dialog of $1" win "$1" --class TfrmCapt --hidden --timeout 30
}
close_browser() {
  win "$1" --class IEFrame --timeout 5 --close >/dev/null || true
  win "$1" --class IEFrame --hidden --timeout 20 || true
}
panel_in() {  # panel_in USER: the panel shown afresh at the left edge
  press "$1" 1 700 300
  probe "$1" --class TfrmBook --state hidden --timeout 10 >/dev/null || true
  press "$1" 1 0 300
  probe "$1" --class TfrmBook --state visible --timeout 20 >/dev/null
}
# Properties of the panel row N through the right-button menu.
properties_of() {  # properties_of USER ROW
  press "$1" 3 60 "$(row_y "$2")"
  probe "$1" --class '#32768' --state visible --timeout 10 >/dev/null
  key "$1" Down Down Down Return
  probe "$1" --class TfrmProp --state visible --timeout 10 >/dev/null
}
close_properties() {
  click_text "$1" TfrmProp Close || click_text "$1" TfrmProp Save
  probe "$1" --class TfrmProp --state hidden --timeout 10 >/dev/null
}

# --- interleaved captures ---
for r in 1 2; do
  browse a "$r"
  snap_a=${snap[a]}
  browse b "$r"
  snap_b=${snap[b]}
  capture a
  capture b
  if [ "$r" = 1 ]; then
    read -r _ x y w h < <(win a --class TfrmCapt --visible)
    shot a dialog_a "${w}x${h}+${x}+${y}"
    read -r _ x y w h < <(win b --class TfrmCapt --visible)
    shot b dialog_b "${w}x${h}+${x}+${y}"
  fi
  save a
  save b
  close_browser a
  close_browser b
  for u in a b; do
    line=$(tavdbf dump "$prog/Data/Data.dbf" --filter "NAME='Page $u$r'" | tail -n +2)
    check "bookmark $u$r lands once, in INBOX" test "$(grep -c "^[0-9]*,Page $u$r,1,http://$u.example.org/$r," <<<"$line")" = 1
    img=${line##*,}
    want=$([ "$u" = a ] && echo "$snap_a" || echo "$snap_b")
    check "the snapshot of $u$r is its own page ($want)" \
      test "$(identify -format '%w %h' "$prog/images/$img" 2>/dev/null)" = "$want"
  done
done
check "4 bookmarks and the folder" test "$(rows)" = 5
check "ids unique" test "$(tavdbf dump "$prog/Data/Data.dbf" --fields NG | tail -n +2 | sort -u | wc -l)" = 5
check "the snapshots are all different files" test "$(ls "$prog/images" | wc -l)" = 4
echo "sharing_e2e: interleaved captures done ($passed passed, $failures failed)"

# --- A adds a folder; B's next capture offers it; A's panel shows B's bookmark ---
browse a 3
capture a
click_text a TfrmCapt "Add folder"
read -r nx ny < <(centre_of a TfrmCapt "Add")
read -r ax _ < <(centre_of a TfrmCapt "Cancel")  # the folder-add Cancel comes first
press a 1 $((nx - 20)) $((ny - 31))              # the name box, above the buttons
as a xdotool type --delay 40 "shared"
press a 1 "$nx" "$ny"
must "A's folder is added" centre_of a TfrmCapt "Add folder"
check "as a top-level folder" test "$(tavdbf dump "$prog/Data/Data.dbf" --filter "NAME='SHARED'" --fields NP | sed -n 2p)" = ""
key a Escape
must "Escape closes A's dialog" win a --class TfrmCapt --hidden --timeout 20
close_browser a
shared=$(ng_of SHARED)

browse b 3
capture b
read -r _ tx ty _ _ < <(win b --class TfrmCapt --visible --child-class SysTreeView32)
read -r _ x y w h < <(win b --class TfrmCapt --visible)
shot b folder_in_b "${w}x${h}+${x}+${y}"
press b 1 $((tx + 40)) $((ty + $(row_y 1)))  # INBOX, SHARED: the second row
save b
close_browser b
check "B's bookmark is filed in A's new folder" \
  test "$(tavdbf dump "$prog/Data/Data.dbf" --filter "NAME='Page b3'" --fields NP | sed -n 2p)" = "$shared"

must "A's panel shows" panel_in a
press a 1 40 "$(row_y 1)"  # SHARED
key a Right                # expanded
probe a --class TfrmImage --state hidden --timeout 5 >/dev/null || true
# B's bookmark under SHARED: a click shows B's snapshot (B's page is the smaller).
press a 1 70 "$(row_y 2)"
read -r _ _ _ pw _ _ < <(probe a --class TfrmImage --state visible --timeout 10) || pw=0
check "A's panel holds B's bookmark under SHARED, with B's snapshot ($pw)" \
  test "$pw" -ge "${snap_b% *}" -a "$pw" -lt "${snap_a% *}"
shot a panel_a "700x420+0+0"
press a 1 40 "$(row_y 1)"  # SHARED again: the preview goes
echo "sharing_e2e: folder and bookmark seen across ($passed passed, $failures failed)"

# --- A deletes SHARED while B's panel shows it open ---
must "B's panel shows" panel_in b
press b 1 40 "$(row_y 1)"
key b Right
shot b panel_b_before "400x200+0+0"
# A's panel is hidden by now (B's clicks are on B's display only).
probe a --class TfrmBook --state visible --timeout 1 >/dev/null || panel_in a
press a 3 40 "$(row_y 1)"
probe a --class '#32768' --state visible --timeout 10 >/dev/null
key a Down Down Return  # "Delete folder"
must "A is asked" probe a --class '#32770' --state visible --timeout 15
click_text a '#32770' "&Yes"
check "the folder and its bookmark are gone" test "$(rows)" = 5
check "B still runs" kill -0 "$pid_b_tavln"
# B, on its stale panel, clicks the bookmark A deleted (its snapshot is gone).
press b 1 70 "$(row_y 2)"
check "B's click on the deleted bookmark says its snapshot is missing" \
  probe b --class '#32770' --state visible --timeout 15
shot b panel_b_stale "700x420+0+0"
click_text b '#32770' OK || true
check "B goes on" probe b --class '#32770' --state gone --timeout 10
check "B still runs" kill -0 "$pid_b_tavln"
must "B's panel shows again" panel_in b
shot b panel_b_after "400x200+0+0"
check "B still runs after showing the panel again" kill -0 "$pid_b_tavln"
echo "sharing_e2e: folder deleted under an open panel ($passed passed, $failures failed)"

# --- properties on a row another program holds locked ---
flag="$build/e2e-share-release"
rm -f "$flag"
winflag="Z:${flag//\//\\}"
bg b hold "$build/tools/hold_record.exe" --table "Z:${prog//\//\\}\\Data\\Data.dbf" \
  --ng "$(ng_of 'Page a1')" --until "$winflag" --timeout 180
for _ in $(seq 1 300); do grep -q locked "$build/e2e-share-b-hold.log" 2>/dev/null && break; sleep 0.1; done
must "another program holds Page a1" grep -q locked "$build/e2e-share-b-hold.log"
panel_in a
press a 1 40 "$(row_y 0)"  # INBOX
key a Right
properties_of a 1          # Page a1
read -r _ ex ey ew eh < <(win a --class TfrmProp --visible --child-class Edit --child-index 0)
press a 1 $((ex + ew / 2)) $((ey + eh / 2))
key a End
as a xdotool type --delay 40 " renamed"
click_text a TfrmProp Save
check "the save says the record is locked" centre_of a '#32770' "Record locked."
read -r _ x y w h < <(win a --class '#32770' --visible)
shot a record_locked "${w}x${h}+${x}+${y}"
click_text a '#32770' OK
check "the dialog stays open" probe a --class TfrmProp --state visible --hold 300
check "nothing was written" test "$(ng_of 'Page a1')" != ""
touch "$flag"
for _ in $(seq 1 100); do kill -0 "$pid_b_hold" 2>/dev/null || break; sleep 0.1; done
click_text a TfrmProp Save
check "after the release the save goes through" probe a --class TfrmProp --state hidden --timeout 10
check "with the new name" test "$(ng_of 'Page a1 renamed')" != ""
check "A shows no further message" probe a --class '#32770' --state gone --hold 300
echo "sharing_e2e: record locked by another program ($passed passed, $failures failed)"

# --- A exits while B holds the table; B goes on; B's exit alone packs ---
exit_by_menu() {  # the tray icon's menu, item Exit
  local tx ty tw th mx my mw mh
  read -r _ tx ty tw th _ < <(probe "$1" --class Shell_TrayWnd --timeout 30)
  press "$1" 3 $((tx + tw - 11)) $((ty + th / 2))
  read -r _ mx my mw mh _ < <(probe "$1" --class '#32768' --state visible --timeout 10)
  as "$1" xdotool mousemove $((mx + mw / 2)) $((my + 11))
  probe "$1" --class tooltips_class32 --state hidden --timeout 5 >/dev/null 2>&1 || true
  press "$1" 1 $((mx + mw / 2)) $((my + mh - 3 - 8))
}
wait_gone() {  # wait_gone PID SECONDS
  for _ in $(seq 1 $(($2 * 10))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
before_slots=$(slots)
before_rows=$(rows)
check "deleted rows wait for a pack" test "$before_slots" -gt "$before_rows"
panel_in a >/dev/null || true
press a 1 700 300
exit_by_menu a
check "A's exit ends promptly" wait_gone "$pid_a_tavln" 30
kill -0 "$pid_a_tavln" 2>/dev/null && shot a exit_a
check "without a message box" probe a --class '#32770' --state gone --timeout 1
check "A packed nothing while B held the table" test ! -e "$prog/Data/Data.obf"
check "and lost nothing" test "$(slots)" = "$before_slots"
browse b 4
capture b
save b
close_browser b
check "B saves after A's exit" test "$(rows)" = $((before_rows + 1))
check "B still runs before its exit" kill -0 "$pid_b_tavln"
exit_by_menu b
check "B's exit ends" wait_gone "$pid_b_tavln" 60
check "B's lone exit packs" test -e "$prog/Data/Data.obf"
check "the pack keeps every live row" test "$(slots)" = $((before_rows + 1))
check "and B's last bookmark" test "$(ng_of 'Page b4')" != ""
check "the index checks clean" tavdbf index check "$prog/Data/Data.dbf"
tavdbf dump "$prog/Data/Data.dbf"
echo "sharing e2e: $passed passed, $failures failed"
echo "screenshots: $shots/sharing_*.png"
[ "$failures" = 0 ]
