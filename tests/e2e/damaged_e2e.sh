#!/usr/bin/env bash
# A damaged bookmark folder, with real X input on a 1024 x 768 Wine desktop:
# a Data.dbf cut short or empty, a Data.mdx cut short or empty, and snapshot
# files cut short, empty, a PNG or a text named .jpg and a JPEG whose header
# claims 60,000 x 60,000 pixels. Each time the program starts or goes on with
# a message box naming the fault (its text checked), never crashes (the
# process lives, no crash dialog), never hangs (the box comes within a time
# limit and the program answers after it), stays small (its peak memory while
# the outsize snapshot is clicked) and changes no file. Screenshots go to
# BUILD_DIR/screenshots/damaged_*.png.
#   tests/e2e/damaged_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-damaged"
limit_kb=$((200 * 1024))  # the process's peak resident memory

sums() { (cd "$dir" && find Data images -type f | sort | xargs md5sum); }

# The text of the visible message box (its Static controls, one a line).
box_text() {
  win --class '#32770' --visible --timeout "${1:-30}" --child-class Static --text
}
# Answers every message box that comes within SECONDS (the next one within 5
# s of the last), checking that each says TEXT (a fixed string it must
# contain); the first one's screenshot goes to SHOT when given. The count of
# boxes is left in $boxes.
says() {  # says WHAT SECONDS TEXT [SHOT]
  local what=$1 wait=$2 text=$3 shot=${4:-} h got
  boxes=0
  while read -r _ mx my mw mh h < <(probe --class '#32770' --state visible --timeout "$wait" 2>/dev/null); do
    got=$(box_text 5 || true)
    boxes=$((boxes + 1))
    echo "  box $boxes: ${got//$'\n'/ | }"
    check "$what: box $boxes says \"$text\"" grep -qF -- "$text" <<<"$got"
    if [ -n "$shot" ]; then
      e2e_screenshot "$shots/damaged_$shot.png" "${mw}x${mh}+${mx}+${my}"
      shot=
    fi
    read -r bx by < <(centre_of '#32770' OK) && press 1 "$bx" "$by"
    check "$what: box $boxes closes" probe --class '#32770' --other-than "$h" --timeout 10
    wait=5
  done
}
alive() {  # alive WHAT
  check "$1: the program is still running" kill -0 "$prog_pid"
  check "$1: no crash dialog" probe --class '*' --title 'Program Error' --state gone
}
panel_in() {
  press 1 800 300
  probe --class TfrmBook --state hidden --timeout 10 >/dev/null || true
  press 1 0 300
  probe --class TfrmBook --state visible --timeout 10 >/dev/null
}
prog_exit() {  # prog_exit WHAT [TEXT]: Exit from the tray menu; TEXT: boxes it may show
  prog_tray_point
  press 3 "$icon_x" "$icon_y"
  probe --class '#32768' --state visible --timeout 10 >/dev/null
  prog_menu_click Exit
  [ -z "${2:-}" ] || says "$1, at exit" 10 "$2"
  check "$1: Exit ends the program" prog_wait_exit 30
  # A program that did not end is ended here, so the next case starts alone.
  kill "$prog_pid" 2>/dev/null || true
}

# A JPEG whose frame header claims W x H pixels over the scan of a real one.
outsize_jpeg() {  # outsize_jpeg SRC DEST W H
  python3 - "$@" <<'PY'
import struct, sys
src, dest, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
d = bytearray(open(src, 'rb').read())
i = d.index(b'\xff\xc0')
d[i + 5:i + 9] = struct.pack('>HH', h, w)
open(dest, 'wb').write(d)
PY
}

# --- a damaged table or index: the program starts with the engine's message
# (one box for each opening of the table at start: the add dialog's and the
# panel's), runs with an empty panel, reports it once more at exit, ends and
# leaves every file as it was ---
table_case() {  # table_case NAME WHAT EXPECTED-TEXT DAMAGE-COMMAND...
  local name=$1 what=$2 text=$3
  shift 3
  prog_copy "$build" "$dir"
  prog_seed "$dir"
  "$@"
  local before
  before=$(sums)
  echo "case: $what"
  prog_start "$dir"
  says "$what, at start" 60 "$text" "$name"
  check "$what: a message at start" test "$boxes" -ge 1
  check "$what: the program starts" probe --class TfrmProp --timeout 30
  alive "$what"
  press 1 0 300
  says "$what, the panel" 3 "$text"
  check "$what: the panel still comes in" probe --class TfrmBook --state visible --timeout 10
  press 1 800 300
  alive "$what, after the panel"
  prog_exit "$what" "$text"
  check "$what: nothing on the console" test ! -s "$dir.log"
  check "$what: no file changed" test "$(sums)" = "$before"
}

header_len() { "$prog_tavdbf" info "$dir/Data/Data.dbf" | awk '/^header length:/ {print $3}'; }
record_len() { "$prog_tavdbf" info "$dir/Data/Data.dbf" | awk '/^record length:/ {print $3}'; }
cut_table() { truncate -s $(($(header_len) + 3 * $(record_len))) "$dir/Data/Data.dbf"; }
empty() { : >"$1"; }
cut_half() { truncate -s $(($(stat -c %s "$1") / 2)) "$1"; }

table_case table_cut "a Data.dbf cut short" "The table is cut short: its header counts 8 records, the file holds 3 (5 missing)." cut_table
table_case table_empty "an empty Data.dbf" "Invalid DBF file." empty "$dir/Data/Data.dbf"
table_case index_cut "a Data.mdx cut short" "Data.mdx\" is damaged:" cut_half "$dir/Data/Data.mdx"
table_case index_empty "an empty Data.mdx" "Data.mdx\" is damaged:" empty "$dir/Data/Data.mdx"

# --- damaged snapshots: a click on the bookmark says so, the program goes on ---
prog_copy "$build" "$dir"
prog_seed "$dir"
# And a row as someone else may write it: an address that starts a program,
# a snapshot name that leaves images\. It sorts between Compilers and LINKS.
printf 'NG,NAME,NP,URL,IMG\n9,Hostile row,5,C:\\windows\\system32\\notepad.exe,..\\Data\\Data.dbf\n' \
  >"$dir/hostile.csv"
"$prog_tavdbf" import "$dir/Data/Data.dbf" "$dir/hostile.csv" >/dev/null
rm -f "$dir/hostile.csv"
good=$(mktemp)
cp "$dir/images/3.jpg" "$good"
prog_start "$dir"
check "the program starts on a sound table" probe --class TfrmProp --timeout 60
check "without a message" probe --class '#32770' --state gone --hold 500
panel_in
prog_open_sample_tree

snapshot_case() {  # snapshot_case NAME WHAT EXPECTED-TEXT (images/3.jpg made already)
  local before
  before=$(sums)
  echo "case: $2"
  panel_in
  xdotool mousemove 85 "$(prog_row_y 3)" click 1  # "Example page"
  says "$2" 30 "$3" "$1"
  check "$2: one message" test "$boxes" = 1
  check "$2: no preview" probe --class TfrmImage --state hidden --hold 300
  alive "$2"
  # The program answers: another bookmark's snapshot shows.
  panel_in
  xdotool mousemove 85 "$(prog_row_y 1)" click 1  # "Daily paper"
  check "$2: then a sound snapshot shows" probe --class TfrmImage --state visible --timeout 10
  check "$2: no file changed" test "$(sums)" = "$before"
}

head -c 2000 "$good" >"$dir/images/3.jpg"
snapshot_case snapshot_cut "a snapshot cut short" "Premature end of JPEG file"
: >"$dir/images/3.jpg"
snapshot_case snapshot_empty "an empty snapshot" "JPEG image is empty"
convert -size 64x64 xc:red "png:$dir/images/3.jpg"
snapshot_case snapshot_png "a PNG named .jpg" "Not a JPEG file: starts with 0x89 0x50"
printf 'This is a text, not a picture.\r\n' >"$dir/images/3.jpg"
snapshot_case snapshot_text "a text named .jpg" "Not a JPEG file: starts with 0x54 0x68"

# --- the row written by someone else ---
before=$(sums)
echo "case: a row whose IMG leaves images\\ and whose URL starts a program"
panel_in
xdotool mousemove 85 "$(prog_row_y 6)" click 1  # "Hostile row"
check "a snapshot name leaving images\\ shows no picture" probe --class TfrmImage --state hidden --hold 500
check "and no message" probe --class '#32770' --state gone
xdotool mousemove 85 "$(prog_row_y 6)" click --repeat 2 --delay 80 1
got=$(box_text 20 || true)
echo "  box: ${got//$'\n'/ | }"
check "a double click on a program's address asks first" grep -qF "This address is not a web page:" <<<"$got"
check "showing the address" grep -qF 'C:\windows\system32\notepad.exe' <<<"$got"
if [ -n "$got" ]; then
  read -r _ mx my mw mh _ < <(probe --class '#32770' --state visible --timeout 5)
  e2e_screenshot "$shots/damaged_program_address.png" "${mw}x${mh}+${mx}+${my}"
fi
xdotool key Return  # the default answer
check "Enter answers No" probe --class '#32770' --state gone --timeout 10
check "and nothing is started" probe --class Notepad --state gone --hold 2000
alive "the row written by someone else"
check "the row written by someone else: no file changed" test "$(sums)" = "$before"

outsize_jpeg "$good" "$dir/images/3.jpg" 60000 60000
before=$(sums)
echo "case: a JPEG claiming 60000 x 60000 pixels"
panel_in
xdotool mousemove 85 "$(prog_row_y 3)" click 1
probe --class '#32770' --state visible --timeout 30 >/dev/null || true
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$prog_pid/status" 2>/dev/null || echo 0)
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$prog_pid/status" 2>/dev/null || echo 0)
echo "  memory: VmRSS ${rss} kB, VmHWM ${peak} kB (pid $prog_pid: $(tr '\0' ' ' <"/proc/$prog_pid/cmdline" 2>/dev/null))"
check "the outsize snapshot: peak memory under $((limit_kb / 1024)) MB" test "$peak" -gt 0 -a "$peak" -lt "$limit_kb"
says "the outsize snapshot" 30 "JPEG image is too large (60000 x 60000 pixels)" snapshot_outsize
check "the outsize snapshot: one message" test "$boxes" = 1
check "the outsize snapshot: no preview" probe --class TfrmImage --state hidden --hold 300
alive "the outsize snapshot"
panel_in
xdotool mousemove 85 "$(prog_row_y 1)" click 1
check "the outsize snapshot: then a sound snapshot shows" probe --class TfrmImage --state visible --timeout 10
e2e_screenshot "$shots/damaged_goes_on.png" "800x420+0+0"
check "the outsize snapshot: no file changed" test "$(sums)" = "$before"
press 1 800 300
prog_exit "the damaged snapshots"
check "the damaged snapshots: no message at exit" test ! -s "$dir.log"
rm -f "$good"

echo "damaged e2e: $passed passed, $failures failed"
echo "screenshots: $shots/damaged_*.png"
[ "$failures" = 0 ]
