#!/usr/bin/env bash
# A short scripted tour of Tavelin on Xvfb (what scripts/run does without a
# display): sample folders and bookmarks with snapshots, the panel brought in
# by a press at the left edge, a bookmark clicked, a page captured from the
# stand-in browser and saved, the tray menu, Exit. Prints
# the screenshots it took and the packed table.
#   tests/e2e/program_tour.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
folder=$build/tour
prog_copy "$build" "$folder"
prog_seed "$folder"

prog_start "$folder"
probe --class TfrmProp --timeout 60 >/dev/null
echo "tour: Tavelin started from $folder"
xdotool mousemove 0 300 click 1
probe --class TfrmBook --state visible >/dev/null
prog_open_sample_tree
echo "tour: the panel came in at the left edge; folders opened"
xdotool mousemove 85 "$(prog_row_y 3)" click 1  # Example page
if probe --class TfrmImage --state visible --timeout 5 >/dev/null 2>&1; then
  echo "tour: the bookmark's snapshot shows beside the panel"
else
  echo "tour: (the preview on a click comes with the panel commands)"
fi
e2e_screenshot "$shots/tour_panel.png" "1024x768+0+0"
# A page captured from the stand-in browser and saved into the folder
# selected in the add dialog.
e2e_run_bg browser "$build/tools/standin_browser.exe" --url http://www.example.org/tour.html \
  --title "Tour page" --left 0 --top 0
e2e_wait_window IEFrame 30 >/dev/null
wine "$build/tools/capture_sender.exe" --wait 10 >/dev/null
read -r _ dx dy dw dh < <(e2e_wait_window TfrmCapt 30)
e2e_wait_drawn "${dw}x${dh}+${dx}+${dy}" 50 30 || true
e2e_screenshot "$shots/tour_capture.png" "1024x768+0+0"
echo "tour: message 3024 opened the Add BookMark dialog with the page's thumbnail"
read -r _ sx sy sw sh < <(wine "$build/tools/wait_window.exe" --class TfrmCapt --visible \
  --child Save | tr -d '\r')
xdotool mousemove $((sx + sw / 2)) $((sy + sh / 2)) click 1
probe --class TfrmCapt --state hidden --timeout 60 >/dev/null
echo "tour: Save stored the snapshot and the bookmark \"Tour page\""
e2e_close_window IEFrame
prog_tray_point
xdotool mousemove "$icon_x" "$icon_y" click 3
probe --class '#32768' --state visible >/dev/null
e2e_screenshot "$shots/tour_tray_menu.png" "1024x768+0+0"
prog_menu_click Exit
prog_wait_exit 60
echo "tour: Exit packed the table"
echo
echo "Screenshots:"
echo "  $shots/tour_panel.png"
echo "  $shots/tour_capture.png"
echo "  $shots/tour_tray_menu.png"
echo
echo "The packed table ($folder/Data/Data.dbf):"
"$prog_tavdbf" dump "$folder/Data/Data.dbf"
