#!/usr/bin/env bash
# The program as people use it, with real X input on a 1024 x 768 Wine
# virtual desktop with its taskbar, checked afterwards in the table:
#   - the properties dialog writes the row it shows, also when the panel's
#     selection moved meanwhile; its button reads "Close" until a change;
#   - a click on the snapshot opens the bookmark and parks the panel;
#   - Wine's own Internet Explorer captured through Tavelin's browser button
#     (tavln.exe /install, its Exec command run as the browser runs it);
#     a bookmark is never saved without an address; Escape closes the dialog;
#     "No Internet Explorer window to capture." when there is none;
#   - the tray menu with nothing over it, F1 on its "Help", About's links and "Close";
#   - the panel after "Hide BookMarks" and after every delete outcome, and
#     the clicks in the tree that hide the preview;
#   - "Exit" from the tray menu while an error box waits: the program ends,
#     with its pack, once the box is answered.
# Screenshots go to BUILD_DIR/screenshots/real_use_*.png.
#   tests/e2e/real_use_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
. "$root/tests/e2e/program_lib.sh"
prog_begin "$build" 1024x768
dir="$build/e2e-real-use"
tavdbf() { "$prog_tavdbf" "$@"; }
# NAME,URL of the row with this NG.
row() { tavdbf dump "$dir/Data/Data.dbf" --filter "NG=$1" --fields NAME,URL | sed -n 2p; }
rows() { tavdbf count "$dir/Data/Data.dbf" | sed -n 's/^visible: //p'; }
# The panel shown at the left edge (a press at X = 0 after parking it).
panel_in() {
  press 1 800 300
  probe --class TfrmBook --state hidden --timeout 10 >/dev/null || true
  press 1 0 300
  probe --class TfrmBook --state visible --bounds "0 0 123 $wa_h" --timeout 10 >/dev/null
}
# Answers the message box now shown with its only or its named button.
answer_box() {  # answer_box [BUTTON-TEXT]
  local bx by box
  probe --class '#32770' --state visible --timeout 15 >/dev/null || return 1
  read -r _ _ _ _ _ box < <(probe --class '#32770' --state visible --hold 300)
  read -r bx by < <(centre_of '#32770' "${1:-OK}") || return 1
  press 1 "$bx" "$by"
  probe --class '#32770' --other-than "$box" --timeout 10 >/dev/null
}
# Empties the focused edit box and types TEXT into it.
retype() {
  xdotool key End shift+Home BackSpace
  [ -z "${1:-}" ] || xdotool type --delay 30 "$1"
}

# Wine's browser launcher runs a recorder: the test sees what "open" got.
opens="$build/e2e-real-use-opens.log"
recorder="$build/e2e-real-use-recorder.sh"
: >"$opens"
printf '#!/bin/sh\necho "open $1" >>"%s"\n' "$opens" >"$recorder"
chmod +x "$recorder"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$recorder" /f >/dev/null 2>&1
opened() {  # opened TEXT: the recorder got exactly one "open TEXT" since the last reset
  for _ in $(seq 1 100); do [ -s "$opens" ] && break; sleep 0.1; done
  sleep 1  # a second "open" would come within this time
  [ "$(cat "$opens")" = "open $1" ]
}

prog_copy "$build" "$dir"
prog_seed "$dir"
prog_start "$dir"
check "the program starts" probe --class TfrmProp --timeout 60
wa_h=$(probe --class Shell_TrayWnd --timeout 10 | awk '{print $3}')
y=300

# --- a click on the snapshot opens the bookmark, then the panel parks ---
press 1 0 $y
probe --class TfrmBook --state visible --timeout 10 >/dev/null
prog_open_sample_tree
xdotool mousemove 85 "$(prog_row_y 3)" click 1  # "Example page"
check "a bookmark's click shows its snapshot" probe --class TfrmImage --state visible --timeout 10
read -r _ px py pw ph _ < <(probe --class TfrmImage --state visible)
: >"$opens"
press 1 $((px + pw / 2)) $((py + ph / 2))
check "a click on the snapshot opens the address once" opened "http://www.example.org/"
check "and closes the preview" probe --class TfrmImage --state hidden --timeout 10
check "and parks the panel" probe --class TfrmBook --state hidden --bounds "-123 0 123 $wa_h" --timeout 10

# --- clicks in the tree that hide the preview ---
panel_in
e2e_screenshot "$shots/real_use_panel.png" "400x300+0+0"
# "what|x|row": the blank right of a label, the indentation, a folder's
# expand button (rows as prog_open_sample_tree leaves them).
for spot in "right of a label|112|1" "the indentation|8|3" "an expand button|32|2"; do
  IFS='|' read -r what sx srow <<<"$spot"
  panel_in
  xdotool mousemove 85 "$(prog_row_y 3)" click 1  # "Example page" shows its snapshot
  check "before a click on $what: the snapshot" probe --class TfrmImage --state visible --timeout 10
  press 1 "$sx" "$(prog_row_y "$srow")"
  check "a click on $what hides the preview" probe --class TfrmImage --state hidden --timeout 10
  [ "$what" = "an expand button" ] && press 1 "$sx" "$(prog_row_y "$srow")"  # open it again
done

# --- the left edge after every way out of a delete ---
# "what|x|row|answer|rows after": a bookmark (no question), an answer No, a
# folder with a filled sub-folder (Yes, then the refusal), an empty folder.
for spot in "a bookmark|85|1||-1" "a No|40|0|&No|0" \
  "a blocked folder delete|40|0|&Yes+OK|0" "an empty folder|85|5||-1"; do
  IFS='|' read -r what sx srow reply change <<<"$spot"
  before=$(rows)
  panel_in
  xdotool mousemove "$sx" "$(prog_row_y "$srow")" click 3
  sleep 0.5
  xdotool key Down Down Return  # "Delete ..."
  case $reply in
    "&No") answer_box "&No" ;;
    "&Yes+OK") answer_box "&Yes" && answer_box OK ;;
  esac
  for _ in $(seq 1 50); do [ "$(rows)" = $((before + change)) ] && break; sleep 0.1; done
  check "after $what: the rows" test "$(rows)" = $((before + change))
  press 1 800 $y
  probe --class TfrmBook --state hidden --timeout 10 >/dev/null || true
  press 1 0 $y
  check "after $what: the left edge shows the panel" \
    probe --class TfrmBook --state visible --timeout 10
done

# --- the properties dialog writes the row it shows ---
panel_in
xdotool mousemove 85 "$(prog_row_y 2)" click 3  # "Example page"
sleep 0.5
xdotool key Down Down Down Return  # "Bookmark properties"
check "properties open" probe --class TfrmProp --state visible --timeout 10
check "the button reads Close before a change" centre_of TfrmProp "Close"
read -r _ ex ey ew eh < <(win --class TfrmProp --visible --child-class Edit --child-index 0)
press 1 $((ex + ew / 2)) $((ey + eh / 2))
retype "Renamed page"
check "typing turns the button into Save" centre_of TfrmProp "Save"
# The dialog is not modal: the panel is brought in again (the press in the
# dialog parked it) and another bookmark is clicked.
press 1 0 $y
probe --class TfrmBook --state visible --timeout 10 >/dev/null
xdotool mousemove 85 "$(prog_row_y 4)" click 1  # "Compilers"
probe --class TfrmImage --state visible --timeout 10 >/dev/null || true
e2e_screenshot "$shots/real_use_properties_preview.png" "1024x768+0+0"
# A press on the dialog's caption parks the panel and hides the preview: the
# dialog, whole again, still shows the row it was opened on.
read -r _ px py pw _ < <(win --class TfrmProp --visible)
press 1 $((px + pw / 2)) $((py + 8))
probe --class TfrmImage --state hidden --timeout 10 >/dev/null || true
check "the dialog still holds the typed name" centre_of TfrmProp "Renamed page"
check "and the address of the row it shows" centre_of TfrmProp "http://www.example.org/"
e2e_screenshot "$shots/real_use_properties.png" "1024x768+0+0"
read -r sx sy < <(centre_of TfrmProp "Save")
press 1 "$sx" "$sy"
check "Save closes the dialog" probe --class TfrmProp --state hidden --timeout 10
check "the shown row got the typed name" test "$(row 3)" = "Renamed page,http://www.example.org/"
check "the row selected meanwhile is untouched" \
  test "$(row 6)" = "Compilers,http://www.example.net/compilers/"
# Opened again on a folder: "Close" again, and the folder's name is stored upper-cased.
panel_in
xdotool mousemove 40 "$(prog_row_y 3)" click 3  # TOOLS
sleep 0.5
xdotool key Down Down Down Return  # "Folder properties"
check "properties open on a folder" probe --class TfrmProp --state visible --timeout 10
check "with Close after the last Save" centre_of TfrmProp "Close"
read -r _ ex ey ew eh < <(win --class TfrmProp --visible --child-class Edit --child-index 0)
press 1 $((ex + ew / 2)) $((ey + eh / 2))
retype "Tools and more"
read -r sx sy < <(centre_of TfrmProp "Save")
press 1 "$sx" "$sy"
check "a folder's new name is stored upper-cased" test "$(row 5)" = "TOOLS AND MORE,"

# --- "Hide BookMarks", then a press at X = 60 brings the panel back ---
panel_in
xdotool mousemove 40 "$(prog_row_y 0)" click 3
sleep 0.5
xdotool key Down Return  # "Hide BookMarks"
check "Hide BookMarks closes the panel in place" \
  probe --class TfrmBook --state hidden --bounds "0 0 123 $wa_h" --timeout 10
press 1 60 $y
check "a press at X = 60 shows it again" probe --class TfrmBook --state visible --timeout 10

# --- Tavelin's browser button, registered by tavln.exe /install ---
key='HKCU\Software\Microsoft\Internet Explorer\Extensions\{6F2C8E41-3A7D-4B19-9C55-2E8D7A104B3C}'
winpath=$(wine winepath -w "$dir" 2>/dev/null | tr -d '\r')
check "/install ends at once with status 0" wine "$dir/tavln.exe" /install
values=$(wine reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/^ *\([^ ].*[^ ]\) *REG_SZ *\(.*\)$/\1=\2/p' | sort)
expected=$(printf '%s\n' "ButtonText=Tavelin" "CLSID={1FBA04EE-3024-11D2-8F1F-0000F87ABD16}" \
  "Default Visible=Yes" "Exec=$winpath\\TavelinAdd.exe" "HotIcon=$winpath\\tavln.ico" \
  "Icon=$winpath\\tavln.ico" | sort)
check "the button's key holds exactly its six values" test "$values" = "$expected"
[ "$values" = "$expected" ] || printf 'got:\n%s\nexpected:\n%s\n' "$values" "$expected" >&2
exec_cmd=$(sed -n 's/^Exec=//p' <<<"$values")
check "the running program is still the only one" probe --class Tglfrm --timeout 1

# --- capture from Wine's own Internet Explorer through the button ---
ie_url="http://www.example.org/wine-ie/page.html"
e2e_run_bg iexplore iexplore "$ie_url"
check "Wine's Internet Explorer opens" probe --class IEFrame --state visible --timeout 60
wine "$exec_cmd" >/dev/null 2>&1 &
check "the button's command opens the add dialog" probe --class TfrmCapt --state visible --timeout 30
check "the page shot stays in memory (no images\\tmp)" test ! -e "$dir/images/tmp"
read -r _ dx dy dw dh _ < <(probe --class TfrmCapt --state visible)
e2e_screenshot "$shots/real_use_add_from_wine_ie.png" "${dw}x${dh}+${dx}+${dy}"
read -r sx sy < <(centre_of TfrmCapt "Save")
press 1 "$sx" "$sy"
check "Save closes the dialog" probe --class TfrmCapt --state hidden --timeout 20
ie_row=$(tavdbf dump "$dir/Data/Data.dbf" --filter "URL='$ie_url'" --fields NAME,URL | sed -n 2p)
check "the bookmark has Wine's address (its title, the caption holding none)" \
  test "$ie_row" = "$ie_url,$ie_url"
ie_img=$(tavdbf dump "$dir/Data/Data.dbf" --filter "URL='$ie_url'" --fields IMG | sed -n 2p)
check "and its snapshot" test -s "$dir/images/$ie_img"

# --- no bookmark without an address; the box is editable on a click ---
before=$(rows)
wine "$exec_cmd" >/dev/null 2>&1 &
probe --class TfrmCapt --state visible --timeout 30 >/dev/null
read -r _ ux uy uw uh < <(win --class TfrmCapt --visible --child-class Edit --child-index 2)
press 1 $((ux + uw / 2)) $((uy + uh / 2))
retype ""
read -r sx sy < <(centre_of TfrmCapt "Save")
press 1 "$sx" "$sy"
check "Save without an address says so" probe --class '#32770' --state visible --timeout 10
read -r _ mx my mw mh _ < <(probe --class '#32770' --state visible)
e2e_screenshot "$shots/real_use_no_address.png" "${mw}x${mh}+${mx}+${my}"
answer_box OK
check "and writes nothing" test "$(rows)" = "$before"
check "the dialog stays open" probe --class TfrmCapt --state visible --hold 300
press 1 $((ux + uw / 2)) $((uy + uh / 2))
retype "http://typed.example.org/"
press 1 "$sx" "$sy"
check "a typed address is saved" probe --class TfrmCapt --state hidden --timeout 20
check "as a bookmark" test "$(rows)" = $((before + 1))

# --- Escape closes the add dialog ---
wine "$exec_cmd" >/dev/null 2>&1 &
probe --class TfrmCapt --state visible --timeout 30 >/dev/null
xdotool key Escape
check "Escape closes the add dialog" probe --class TfrmCapt --state hidden --timeout 10

# --- no browser: the program's own message, no dialog ---
e2e_close_window IEFrame
probe --class IEFrame --state gone --timeout 20 >/dev/null || true
wine "$exec_cmd" >/dev/null 2>&1 &
check "no browser: a message box" probe --class '#32770' --state visible --timeout 20
check "that names the missing browser" centre_of '#32770' "No Internet Explorer window to capture."
check "and no add dialog" probe --class TfrmCapt --state hidden --hold 300
answer_box OK

# --- the tray menu with nothing over it; About ---
prog_tray_point
press 1 800 $y
xdotool mousemove "$icon_x" "$icon_y"
probe --class tooltips_class32 --state visible --timeout 5 >/dev/null 2>&1 || true
press 3 "$icon_x" "$icon_y"
check "the tray menu opens" probe --class '#32768' --state visible --timeout 10
read -r _ mx my mw mh _ < <(probe --class '#32768' --state visible)
covered() {  # a visible tooltip lies over the menu
  local tv tx ty tw th
  read -r tv tx ty tw th _ < <(probe --class tooltips_class32 --state any --timeout 1) || return 1
  [ "$tv" = visible ] && [ $((tx + tw)) -gt "$mx" ] && [ "$tx" -lt $((mx + mw)) ] &&
    [ $((ty + th)) -gt "$my" ] && [ "$ty" -lt $((my + mh)) ]
}
clear_for=0
for _ in $(seq 1 20); do covered && clear_for=0 || clear_for=$((clear_for + 1)); sleep 0.1; done
check "no tooltip lies over the open menu" test "$clear_for" -ge 15
e2e_screenshot "$shots/real_use_tray_menu.png" "1024x768+0+0"

# F1 on the highlighted "Help" asks the help viewer for the item's topic
# (the menu then closes by itself).
read -r _ mx my mw _ _ < <(probe --class '#32768' --state visible)
xdotool mousemove $((mx + mw / 2)) $((my + 11))
sleep 0.5
xdotool key F1
check "F1 on a highlighted menu item opens the help file" \
  probe --class MS_WINHELP --state visible --timeout 30
e2e_screenshot "$shots/real_use_f1_help.png" "1024x768+0+0"
wine "$build/tools/wait_window.exe" --class MS_WINHELP --timeout 5 --close >/dev/null || true
check "the help viewer closes" probe --class MS_WINHELP --state gone --timeout 15

for _ in 1 2 3; do  # a menu just closed may take the next press for itself
  press 3 "$icon_x" "$icon_y"
  probe --class '#32768' --state visible --timeout 5 >/dev/null 2>&1 && break
done
prog_menu_click About
check "About opens" probe --class TfrmAbout --state visible --timeout 10
read -r _ ax ay aw ah _ < <(probe --class TfrmAbout --state visible)
e2e_screenshot "$shots/real_use_about.png" "${aw}x${ah}+${ax}+${ay}"
: >"$opens"
read -r lx ly < <(centre_of TfrmAbout "http://www.example.org/tavelin/")
press 1 "$lx" "$ly"
check "the site link opens the maker's page" opened "http://www.example.org/tavelin/"
: >"$opens"
read -r lx ly < <(centre_of TfrmAbout "http://www.example.org/tavelin/products/")
press 1 "$lx" "$ly"
check "the products link opens the products page" opened "http://www.example.org/tavelin/products/"
read -r cx cy < <(centre_of TfrmAbout "Close")
press 1 "$cx" "$cy"
check "Close closes About" probe --class TfrmAbout --state hidden --timeout 10

# --- /uninstall takes the button away; then Exit ---
check "/uninstall ends with status 0" wine "$dir/tavln.exe" /uninstall
check "the button's key is gone" bash -c "! wine reg query '$key' >/dev/null 2>&1"
check "a second /uninstall is no error" wine "$dir/tavln.exe" /uninstall
wine "$build/tools/wait_window.exe" --class Tglfrm --timeout 5 --close >/dev/null
check "the program ends" prog_wait_exit 30

# --- "Exit" while an error box waits: the program ends once it is answered ---
exitdir="$build/e2e-real-use-exit"
prog_copy "$build" "$exitdir"
prog_seed "$exitdir"
prog_mark_deleted "$exitdir/Data/Data.dbf" 7  # "Old page": the exit packs it away
rm "$exitdir/images/3.jpg"                    # "Example page" has lost its snapshot
prog_start "$exitdir"
probe --class TfrmProp --timeout 60 >/dev/null
panel_in
prog_open_sample_tree
xdotool mousemove 85 "$(prog_row_y 3)" click 1
check "a missing snapshot is reported" probe --class '#32770' --state visible --timeout 15
prog_tray_point
press 3 "$icon_x" "$icon_y"
probe --class '#32768' --state visible --timeout 10 >/dev/null
prog_menu_click Exit
check "Exit waits for the box" probe --class '#32770' --state visible --hold 500
answer_box OK
check "then the program ends" prog_wait_exit 30
check "cleanly" test ! -s "$exitdir.log"
check "after its pack" test -e "$exitdir/Data/Data.obf"

echo "real use e2e: $passed passed, $failures failed"
echo "screenshots: $shots/real_use_*.png"
[ "$failures" = 0 ]
