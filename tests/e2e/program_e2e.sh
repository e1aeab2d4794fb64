#!/usr/bin/env bash
# The program as a user meets it, under Wine on a 1024 x 768 virtual desktop
# with its taskbar, with real X input: single instance, the panel at the left
# edge (show, keep, park, width cap), the tray icon and its menu, About, exit
# with the pack, and a start without a table. Screenshots go to
# BUILD_DIR/screenshots/program_*.png.
#   tests/e2e/program_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-program"

prog_copy "$build" "$dir"
prog_seed "$dir"
prog_mark_deleted "$dir/Data/Data.dbf" 7  # "Old page": deleted, not yet packed
prog_start "$dir"
first=$prog_pid
check "main window created" probe --class Tglfrm --timeout 60
check "last window created" probe --class TfrmProp --timeout 30
check "application window titled Tavelin" probe --class TApplication --timeout 5
check "glavny exists while the program runs" probe --mutex glavny
# The work area is the desktop less the taskbar.
wa_h=$(probe --class Shell_TrayWnd --timeout 10 | awk '{print $3}')
check "preview is half the work area before the first picture" \
  probe --class TfrmImage --state hidden --bounds "241 340 512 $((wa_h / 2))"
check "panel starts at the work-area left, hidden" probe --class TfrmBook --state hidden

# A second copy ends at once and silently; the first goes on.
wine "$dir/tavln.exe" >"$dir-second.log" 2>&1
check "second start exits with nothing shown" test ! -s "$dir-second.log"
check "first copy unaffected" kill -0 "$first"
check "first copy's window still there" probe --class Tglfrm --timeout 1

y=300
press 1 60 $y  # right after start: anywhere within the panel's width
check "left press inside the start strip shows the panel" \
  probe --class TfrmBook --state visible --bounds "0 0 123 $wa_h"
prog_open_sample_tree
e2e_screenshot "$shots/program_panel.png" "1024x768+0+0"
press 1 123 $y
check "left press at X = 123 keeps it" probe --class TfrmBook --state visible --hold 600
press 3 50 $y
check "right press at X = 50 keeps it" probe --class TfrmBook --state visible --hold 600
press 1 124 $y
check "left press at X = 124 parks it at -123" \
  probe --class TfrmBook --state hidden --bounds "-123 0 123 $wa_h"
check "parking hides the preview" probe --class TfrmImage --state hidden
press 1 1 $y
check "parked: left press at X = 1 does nothing" probe --class TfrmBook --state hidden --hold 600
press 3 0 $y
check "parked: right press at X = 0 does nothing" probe --class TfrmBook --state hidden --hold 600
press 1 0 $y
check "parked: left press at X = 0 shows it over the work-area height" \
  probe --class TfrmBook --state visible --bounds "0 0 123 $wa_h"
press 3 200 $y
check "right press at X = 200 parks it" probe --class TfrmBook --state hidden --bounds "-123 0 123 $wa_h"

# A click on a bookmark shows its snapshot just right of the panel, at the
# picture's size; dragging the right edge past a third of the work area caps
# the panel at 341 and the visible preview opens again at 341.
press 1 0 $y
probe --class TfrmBook --state visible >/dev/null
xdotool mousemove 85 "$(prog_row_y 3)" click 1  # "Example page"
check "a bookmark's click shows the preview" probe --class TfrmImage --state visible
read -r _ px _ pw ph _ < <(probe --class TfrmImage --state visible)
check "the preview stands right of the panel at the picture's size" \
  test "$px $pw $ph" = "123 492 300"
e2e_screenshot "$shots/program_preview.png" "1024x768+0+0"
xdotool mousemove 121 $y
xdotool mousedown 1
xdotool mousemove 300 $y
xdotool mousemove 600 $y
xdotool mouseup 1
check "width capped at a third of the 1024-wide work area" \
  probe --class TfrmBook --state visible --bounds "0 0 341 $wa_h"
check "the visible preview opens again at 341" probe --class TfrmImage --state visible
read -r _ px _ _ _ _ < <(probe --class TfrmImage --state visible)
check "at left 341" test "$px" = 341
press 1 800 $y
check "parked at -341" probe --class TfrmBook --state hidden --bounds "-341 0 341 $wa_h"

# The tray icon sits at the taskbar's right end.
prog_tray_point
# Hover first, as a hand does: the click comes once the icon's tooltip shows.
xdotool mousemove "$icon_x" "$icon_y"
probe --class tooltips_class32 --state visible --timeout 5 >/dev/null 2>&1 || true
xdotool click 1
check "tray left click shows the panel at left 0" \
  probe --class TfrmBook --state visible --bounds "0 0 341 $wa_h"
press 1 800 $y
probe --class TfrmBook --state hidden >/dev/null
press 3 "$icon_x" "$icon_y"
check "tray right click opens the menu" probe --class '#32768' --state visible
check "and does not show the panel" probe --class TfrmBook --state hidden --hold 400
e2e_screenshot "$shots/program_tray_menu.png" "1024x768+0+0"
# Items: Help, About, a separator, Exit, each about 17 pixels high.
prog_menu_click About
check "About opens from the menu" probe --class TfrmAbout --state visible
read -r _ ax ay aw ah _ < <(probe --class TfrmAbout --state visible)
e2e_screenshot "$shots/program_about.png" "${aw}x${ah}+${ax}+${ay}"
xdotool key Escape
check "Escape closes About" probe --class TfrmAbout --state hidden

# Help opens tavln.hlp through the system's default handler (Wine's help viewer).
press 3 "$icon_x" "$icon_y"
prog_menu_click Help
check "Help opens the help file" probe --class '*' --title "Tavelin Help" --state visible --timeout 30
read -r _ hx hy hw hh _ < <(probe --class '*' --title "Tavelin Help" --state visible)
e2e_screenshot "$shots/program_help.png" "${hw}x${hh}+${hx}+${hy}"
probe --class '*' --title "Tavelin Help" --close >/dev/null
check "the help viewer closes" probe --class '*' --title "Tavelin Help" --state gone

# Exit from the menu packs the table: only live rows remain, the previous
# file is Data.obf.
press 3 "$icon_x" "$icon_y"
prog_menu_click Exit
check "Exit ends the program" prog_wait_exit 30
check "Data.obf holds the previous file" test -f "$dir/Data/Data.obf"
check "previous file had 8 rows" grep -q '^records: 8' <("$prog_tavdbf" info "$dir/Data/Data.obf")
check "packed file has the 7 live rows" grep -q '^records: 7' <("$prog_tavdbf" info "$dir/Data/Data.dbf")
check "the deleted row is gone" bash -c "! '$prog_tavdbf' dump '$dir/Data/Data.dbf' | grep -q 'Old page'"
check "glavny released at exit" bash -c "! wine '$prog_probe_exe' --mutex glavny"

# Without a table: each cursor's opening error is shown, the program starts.
ok_box() {  # presses OK on the message box now shown
  local bx by bw bh box
  probe --class '#32770' --state visible --timeout 15 >/dev/null
  # A box that has just appeared may not take a click yet: let it settle.
  read -r _ bx by bw bh box < <(probe --class '#32770' --state visible --hold 300)
  press 1 $((bx + bw / 2)) $((by + bh - 22))
  probe --class '#32770' --other-than "$box" --timeout 10 >/dev/null
}
rm -f "$dir/Data/Data.dbf"
prog_start "$dir"
check "open error reported in a message box" probe --class '#32770' --state visible --timeout 30
read -r _ bx by bw bh _ < <(probe --class '#32770' --state visible)
e2e_screenshot "$shots/program_no_table.png" "${bw}x${bh}+${bx}+${by}"
# One box for tb1 (opened by the add dialog), one for tb (the panel).
for _ in 1 2 3; do
  probe --class TfrmProp --timeout 0 >/dev/null 2>&1 && break
  ok_box
done
check "the program still starts" probe --class TfrmProp --timeout 30
check "with its tray icon" probe --class Tglfrm --timeout 5
# Exit: the pack fails without a table; the error is shown, then the program
# ends. (Every box on the way is answered.)
wine "$build/tools/wait_window.exe" --class Tglfrm --timeout 5 --close >/dev/null
for _ in 1 2 3 4; do
  prog_wait_exit 5 && break
  ok_box || true
done
check "it ends" prog_wait_exit 30

echo "program e2e: $passed passed, $failures failed"
echo "screenshots: $shots/program_panel.png $shots/program_preview.png $shots/program_tray_menu.png $shots/program_about.png $shots/program_help.png $shots/program_no_table.png"
[ "$failures" = 0 ]
