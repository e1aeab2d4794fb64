#!/usr/bin/env bash
# The program on a table of 50,000 bookmarks (500 folders of 99, made with
# tavdbf import), as a user meets it on a 1024 x 768 Wine desktop with real X
# input: start, the panel brought in at the left edge, the last folder (deep
# in the list) opened and one of its bookmarks selected with the keyboard,
# that bookmark deleted through the right-button menu, a page captured and
# saved into the first folder, exit with the pack. The table is checked with
# tavdbf after each change. Screenshots: BUILD_DIR/screenshots/scale_*.png.
#   tests/e2e/scale_e2e.sh [BUILD_DIR] [ROWS]   (default build/win32, 50000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
rows=${2:-50000}
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-scale"
tavdbf() { "$prog_tavdbf" "$@"; }
# The screen row (y) of the panel's selected node: the first line of the
# selection's colour in a column of the panel, or nothing.
selected_y() {
  local shot=$build/e2e-scale-probe.png
  e2e_screenshot "$shot" "1x760+50+0"
  convert "$shot" -depth 8 txt:- |
    awk -F'[ ,:]+' -v c="$1" 'index($0, c) && !y { y = $2 } END { print y }'
}
row_text() {  # the table's row with this NG, as dump prints it
  tavdbf dump "$dir/Data/Data.dbf" --filter "NG=$1"
}

prog_copy "$build" "$dir"
last=$(((rows - 1) / 100 * 100 + 1))   # the last folder's NG (its name: FOLDER 0499)
"$root/bench/win/bookmark_rows.py" "$rows" "$dir/rows.csv"
tavdbf import "$dir/Data/Data.dbf" "$dir/rows.csv" >/dev/null
rm -f "$dir/rows.csv"
check "the table holds $rows rows" bash -c "'$prog_tavdbf' count '$dir/Data/Data.dbf' | grep -q '^records: $rows$'"

t0=$(date +%s.%N)
prog_start "$dir"
check "started: every window made" probe --class TfrmProp --timeout 180
echo "scale e2e: every window made $(echo "$(date +%s.%N) - $t0" | bc | cut -c1-5) s after the start"

# --- the panel, the last folder opened, a bookmark selected by key ---
xdotool mousemove 0 300 click 1
check "panel shown" probe --class TfrmBook --state visible --timeout 30 --hold 300
e2e_screenshot "$shots/scale_panel.png" "400x768+0+0"
xdotool mousemove 60 "$(prog_row_y 0)" click 1  # the first folder
xdotool key End Right                           # the last folder, opened
sleep 0.5
xdotool key Down Down                           # its second bookmark
want="Bookmark $(printf '%06d' $((last + 2)))"
# The selection's colour: the commonest colour of the first row, which is
# selected when the panel comes in.
highlight=$(convert "$shots/scale_panel.png" -crop "70x$((prog_row - 2))+27+$((4 + 1))" -depth 8 \
  txt:- | awk 'NR > 1 { print $3 }' | sort | uniq -c | sort -rn | awk 'NR == 1 { print $2 }')
y=
for _ in $(seq 1 50); do
  y=$(selected_y "$highlight")
  [ -n "$y" ] && [ "$y" -gt "$(prog_row_y 1)" ] && break
  sleep 0.2
done
e2e_screenshot "$shots/scale_deep_folder.png" "400x768+0+0"
check "a row deep in the list is selected" test -n "$y"

# --- that bookmark deleted through the right-button menu ---
xdotool mousemove 80 $((y + prog_row / 2)) click 3
check "menu open" probe --class '#32768' --state visible --timeout 10
xdotool key Down Down Return  # "Delete bookmark"
gone=no
for _ in $(seq 1 100); do
  row_text $((last + 2)) | grep -q Bookmark || { gone=yes; break; }
  sleep 0.2
done
check "the selected bookmark ($want) is deleted" test "$gone" = yes
check "the bookmark before it stays" bash -c "'$prog_tavdbf' dump '$dir/Data/Data.dbf' --filter 'NG=$((last + 1))' | grep -q Bookmark"
check "the bookmark after it stays" bash -c "'$prog_tavdbf' dump '$dir/Data/Data.dbf' --filter 'NG=$((last + 3))' | grep -q Bookmark"
e2e_screenshot "$shots/scale_deleted.png" "400x768+0+0"
# The delete reads the table again (seconds at this size), and a press
# meanwhile goes past the busy program's mouse watcher: press until it parks.
for _ in $(seq 1 12); do
  xdotool mousemove 600 300 click 1
  probe --class TfrmBook --state hidden --timeout 5 >/dev/null 2>&1 && break
done
check "panel parked" probe --class TfrmBook --state hidden --timeout 5

# --- a page captured and saved into the first folder ---
url="http://www.example.org/scale/test.html"
e2e_run_bg browser "$build/tools/standin_browser.exe" --url "$url" --title "Scale test page" \
  --width 1004 --height 600 --left 0 --top 0
check "browser up" e2e_wait_window IEFrame 60
wine "$build/tools/capture_sender.exe" --wait 10 >/dev/null
read -r _ dx dy dw dh < <(e2e_wait_window TfrmCapt 60) || true
check "add dialog open" test -n "${dw:-}"
read -r _ tx ty _ _ < <(win --class TfrmCapt --visible --child-class SysTreeView32)
xdotool mousemove $((tx + 40)) $((ty + 10)) click 1  # the first folder: FOLDER 0000 (NG 1)
e2e_screenshot "$shots/scale_capture.png" "${dw}x${dh}+${dx}+${dy}"
read -r sx sy < <(centre_of TfrmCapt "Save")
xdotool mousemove "$sx" "$sy" click 1
check "the dialog closes after Save" win --class TfrmCapt --hidden --timeout 60
check "the bookmark is saved under the first folder" \
  bash -c "'$prog_tavdbf' dump '$dir/Data/Data.dbf' --filter \"URL='$url'\" | grep -q ',Scale test page,1,$url,'"
e2e_close_window IEFrame

# --- exit with the pack ---
prog_tray_point
xdotool mousemove "$icon_x" "$icon_y" click 3
check "tray menu open" probe --class '#32768' --state visible --timeout 20
prog_menu_click Exit
check "program ends" prog_wait_exit 180
check "packed: every live row, none deleted" \
  bash -c "'$prog_tavdbf' count '$dir/Data/Data.dbf' | grep -q '^records: $rows$'"
check "the deleted bookmark left the file" bash -c "! '$prog_tavdbf' dump '$dir/Data/Data.dbf' | grep -q '^$((last + 2)),'"
check "every row shown" bash -c "'$prog_tavdbf' count '$dir/Data/Data.dbf' | grep -q '^visible: $rows$'"

echo "scale e2e: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
