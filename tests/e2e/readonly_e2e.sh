#!/usr/bin/env bash
# A bookmark folder the user may read but not write (a read-only share; here
# the table's files without write permission), with real X input on a
# 1024 x 768 Wine desktop: the panel and the preview work; a capture, the
# delete command and the properties' "Save" say that the folder is
# read-only and write nothing; the program stays usable and its exit packs
# nothing. Screenshots go to BUILD_DIR/screenshots/readonly_*.png.
#   tests/e2e/readonly_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-readonly"
readonly_text="The bookmark folder is read-only: bookmarks can be viewed but not added, changed or deleted."

prog_copy "$build" "$dir"
prog_seed "$dir"
prog_mark_deleted "$dir/Data/Data.dbf" 7  # a deleted row: the exit must not pack it away
chmod a-w "$dir/Data/Data.dbf" "$dir/Data/Data.mdx"
sums() { (cd "$dir" && find Data images -type f | sort | xargs md5sum); }
before=$(sums)
trap 'chmod -R u+w "$dir" 2>/dev/null; prog_stop' EXIT

# The read-only box is shown: check it, answer it.
says_read_only() {  # says_read_only WHAT [SHOT]
  check "$1 says the folder is read-only" centre_of '#32770' "$readonly_text"
  if [ -n "${2:-}" ]; then
    read -r _ mx my mw mh _ < <(probe --class '#32770' --state visible --timeout 5)
    e2e_screenshot "$shots/readonly_$2.png" "${mw}x${mh}+${mx}+${my}"
  fi
  read -r bx by < <(centre_of '#32770' OK) && press 1 "$bx" "$by"
  check "and its box closes" probe --class '#32770' --state gone --timeout 10
}
panel_in() {
  press 1 800 300
  probe --class TfrmBook --state hidden --timeout 10 >/dev/null || true
  press 1 0 300
  probe --class TfrmBook --state visible --timeout 10 >/dev/null
}

prog_start "$dir"
check "the program starts on a read-only folder" probe --class TfrmProp --timeout 60
check "without a message" probe --class '#32770' --state gone --hold 500

# --- the panel and the preview work ---
panel_in
prog_open_sample_tree
xdotool mousemove 85 "$(prog_row_y 3)" click 1  # "Example page"
check "a click on a bookmark shows its snapshot" probe --class TfrmImage --state visible --timeout 10
e2e_screenshot "$shots/readonly_panel.png" "800x420+0+0"

# --- the delete command ---
xdotool mousemove 85 "$(prog_row_y 3)" click 3
probe --class '#32768' --state visible --timeout 10 >/dev/null
xdotool key Down Down Return  # "Delete bookmark"
says_read_only "the delete command" delete

# --- the properties' Save ---
panel_in
xdotool mousemove 85 "$(prog_row_y 1)" click 3  # "Daily paper"
probe --class '#32768' --state visible --timeout 10 >/dev/null
xdotool key Down Down Down Return
check "the properties dialog opens" probe --class TfrmProp --state visible --timeout 10
read -r _ ex ey ew eh < <(win --class TfrmProp --visible --child-class Edit --child-index 0)
press 1 $((ex + ew / 2)) $((ey + eh / 2))
xdotool key End
xdotool type --delay 30 " changed"
read -r sx sy < <(centre_of TfrmProp Save)
press 1 "$sx" "$sy"
says_read_only "the properties' Save"
check "the properties dialog stays open" probe --class TfrmProp --state visible --hold 300
xdotool key Escape
probe --class TfrmProp --state hidden --timeout 5 >/dev/null ||
  wine "$build/tools/wait_window.exe" --class TfrmProp --timeout 5 --close >/dev/null || true

# --- a capture ---
e2e_run_bg browser "$build/tools/standin_browser.exe" --url "http://www.example.org/ro" \
  --title "Read-only page" --width 1004 --height 600 --left 0 --top 0
probe --class IEFrame --state visible --timeout 30 >/dev/null
wine "$build/tools/capture_sender.exe" --wait 10 >/dev/null
check "a capture says so at once" probe --class '#32770' --state visible --timeout 20
check "and shows no add dialog" probe --class TfrmCapt --state hidden --hold 300
says_read_only "a capture" capture
e2e_close_window IEFrame

# --- still usable; nothing written; the exit packs nothing ---
panel_in
check "the panel still shows" probe --class TfrmBook --state visible --timeout 5
check "no file of the folder changed" test "$(sums)" = "$before"
check "no page shot in images" test ! -e "$dir/images/tmp"
press 1 800 300
prog_tray_point
press 3 "$icon_x" "$icon_y"
probe --class '#32768' --state visible --timeout 10 >/dev/null
prog_menu_click Exit
check "Exit ends the program" prog_wait_exit 30
check "without a message" test ! -s "$dir.log"
check "and packs nothing" test ! -e "$dir/Data/Data.obf"
check "the files are as they were" test "$(sums)" = "$before"

echo "read-only e2e: $passed passed, $failures failed"
echo "screenshots: $shots/readonly_*.png"
[ "$failures" = 0 ]
