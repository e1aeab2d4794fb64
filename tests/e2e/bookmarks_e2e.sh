#!/usr/bin/env bash
# A browser's bookmark file into the running program and back, as a Windows
# user does it: tavdbf.exe from the program folder under Wine imports the
# file while tavln.exe runs (on a 1024 x 768 virtual desktop with its
# taskbar), the panel brought in by a real press at the left edge shows the
# new folders, the export is written while the program still runs, and the
# rows are there after the pack at exit. Screenshots:
# BUILD_DIR/screenshots/bookmarks_{before,after}.png.
#   tests/e2e/bookmarks_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-bookmarks"
# Whether the panel shows a node on row N (0 = the first): dark text pixels
# in the row's band of a screenshot.
row_has_text() {  # row_has_text SHOT N
  local y darkest
  y=$(($(prog_row_y "$2") - 5))
  darkest=$(convert "$1" -crop "90x10+24+$y" -colorspace gray -format '%[fx:minima]' info:)
  awk -v d="$darkest" 'BEGIN { exit !(d < 0.3) }'
}
row_is_blank() { ! row_has_text "$@"; }
# tavdbf.exe run as a user runs it: from the program folder, Windows paths.
tavdbf_exe() {
  (cd "$dir" && wine ./tavdbf.exe "$@" | tr -d '\r')
}

prog_copy "$build" "$dir"
check "tavdbf.exe ships in the program folder" test -f "$dir/tavdbf.exe"
prog_seed "$dir"
cp "$root/tests/fixtures/bookmarks/browser_export.html" "$dir/bookmarks.html"
prog_start "$dir"
check "main window created" probe --class Tglfrm --timeout 60
check "last window created" probe --class TfrmProp --timeout 30

y=300
xdotool mousemove 0 $y click 1
check "panel shown" probe --class TfrmBook --state visible --timeout 10 --hold 300
e2e_screenshot "$shots/bookmarks_before.png" "1024x768+0+0"
# The sample tree: NEWS and TOOLS, nothing on the third row.
check "before: two top-level folders" row_has_text "$shots/bookmarks_before.png" 1
check "before: no third row" row_is_blank "$shots/bookmarks_before.png" 2
xdotool mousemove 300 $y click 1
check "panel parked" probe --class TfrmBook --state hidden --timeout 10

report=$(tavdbf_exe bookmarks import 'Data\Data.dbf' bookmarks.html 2>&1) || true
echo "$report"
check "import while the program runs" grep -q "^bookmarks added: 9$" <<<"$report"
check "import counts the folders" grep -q "^folders added: 4$" <<<"$report"

xdotool mousemove 0 $y click 1
check "panel shown again" probe --class TfrmBook --state visible --timeout 10 --hold 300
e2e_screenshot "$shots/bookmarks_after.png" "1024x768+0+0"
# Sorted by text: BOOKMARKS TOOLBAR, Debian ..., NEWS, OTHER BOOKMARKS, TOOLS.
check "after: the imported rows are in the panel" row_has_text "$shots/bookmarks_after.png" 4
xdotool mousemove 300 $y click 1
check "panel parked again" probe --class TfrmBook --state hidden --timeout 10

out=$(tavdbf_exe bookmarks export 'Data\Data.dbf' tavelin.html 2>&1) || true
check "export while the program runs" grep -q "^bookmarks: 13$" <<<"$out"
check "export holds the sample and the imported folders" \
  grep -q "<DT><H3>WORLD</H3>" "$dir/tavelin.html"
check "export holds an imported bookmark" \
  grep -q 'HREF="ftp://ftp.example.org/pub/">Old FTP site' "$dir/tavelin.html"

prog_tray_point
xdotool mousemove "$icon_x" "$icon_y" click 3
check "tray menu open" probe --class '#32768' --state visible --timeout 10
prog_menu_click Exit
check "program ends" prog_wait_exit 60
check "rows kept by the pack at exit" \
  bash -c "'$prog_tavdbf' count '$dir/Data/Data.dbf' | grep -q '^records: 21$'"

echo "bookmarks e2e: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
