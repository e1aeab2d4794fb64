#!/usr/bin/env bash
# Adding a bookmark as a user does, on a Wine virtual desktop with its taskbar
# and real X input: the stand-in browser shows a page, the capture sender
# posts message 3024, the add dialog appears with the thumbnail; a folder is
# added in folder-add mode and selected, "Save" stores the snapshot and the
# row. Checks the row with tavdbf, the snapshot's size and JPEG quality and
# that the page shot never appears in images (the program keeps it in
# memory); screenshots go to BUILD_DIR/screenshots/.
#   tests/e2e/capture_e2e.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
. "$root/tests/e2e/e2e_lib.sh"
# A prefix whose every program opens on one virtual desktop named "shell"
# (with its taskbar), so the tools see the program's windows.
export WINEPREFIX="$build/wineprefix-desktop"
e2e_start "$build"
if [ "$(cat "$WINEPREFIX/.tav-desktop" 2>/dev/null)" != 1024x768 ]; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f >/dev/null 2>&1
  echo 1024x768 >"$WINEPREFIX/.tav-desktop"
fi

fail() {
  echo "capture_e2e: FAIL: $*" >&2
  exit 1
}
prog="$e2e_build/e2e-capture"
shots="$e2e_build/screenshots"
rm -rf "$prog"
cp -r "$e2e_build/dist" "$prog"
mkdir -p "$shots"
tavdbf() { "$root/build/native-release/src/cli/tavdbf" "$@"; }
win() { wine "$e2e_build/tools/wait_window.exe" "$@" | tr -d '\r'; }
# Centre of a child window found by its text: "x y".
centre_of() {
  local cls=$1 text=$2 _ x y w h
  read -r _ x y w h < <(win --class "$cls" --visible --timeout 20 --child "$text")
  echo "$((x + w / 2)) $((y + h / 2))"
}
click() { xdotool mousemove "$1" "$2" click "${3:-1}"; }

# Wine's browser launcher runs a recorder instead of a browser: the test
# sees exactly what "open" was asked for.
opens="$e2e_build/e2e-capture-opens.log"
recorder="$e2e_build/e2e-capture-recorder.sh"
: >"$opens"
printf '#!/bin/sh\necho "open $1" >>"%s"\n' "$opens" >"$recorder"
chmod +x "$recorder"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$recorder" /f >/dev/null 2>&1

e2e_run_bg tavln "$prog/tavln.exe"
win --class TApplication --title Tavelin --timeout 60 >/dev/null || fail "tavln did not start"
title="Tavelin test page"
url="http://www.example.org/tavelin/test.html"
e2e_run_bg browser "$e2e_build/tools/standin_browser.exe" --url "$url" --title "$title" \
  --width 1004 --height 600 --left 0 --top 0
e2e_wait_window IEFrame 30 >/dev/null || fail "no browser"

# --- capture ---
wine "$e2e_build/tools/capture_sender.exe" --wait 10 >/dev/null || fail "capture_sender"
read -r _ dx dy dw dh < <(e2e_wait_window TfrmCapt 30) || fail "no add dialog"
[ "$(win --class TfrmCapt --visible --child-class Edit --child-index 2 >/dev/null && echo ok)" = ok ] ||
  fail "dialog controls missing"
e2e_wait_drawn "${dw}x${dh}+${dx}+${dy}" 50 30 || fail "the add dialog was not painted"
e2e_screenshot "$shots/capture_dialog.png" "${dw}x${dh}+${dx}+${dy}"
[ -z "$(ls -A "$prog/images")" ] || fail "the page shot was written to images: $(ls "$prog/images")"
read -r _ vx vy _ _ < <(win --class IEFrame --child-class "Shell DocObject View")

# --- folder-add mode: a top-level folder typed in lower case ---
read -r ax ay < <(centre_of TfrmCapt "Add folder")
click "$ax" "$ay"
read -r nx ny < <(centre_of TfrmCapt "Add") || fail "no folder-add mode"
# The name box lies just above the buttons, left-aligned with the tree.
click "$ax" $((ny - 31))
xdotool type --delay 40 "news"
e2e_screenshot "$shots/capture_folder_add.png" "${dw}x${dh}+${dx}+${dy}"
click "$nx" "$ny"
centre_of TfrmCapt "Add folder" >/dev/null || fail "still in folder-add mode"
folders=$(tavdbf dump "$prog/Data/Data.dbf" --filter "URL=''")
echo "$folders" | grep -q '^1,NEWS,,,$' || fail "folder row: $folders"

# --- select the folder in the dialog's tree, then Save ---
read -r _ tx ty tw th < <(win --class TfrmCapt --visible --child-class SysTreeView32)
click $((tx + 30)) $((ty + 10))
read -r sx sy < <(centre_of TfrmCapt "Save")
click "$sx" "$sy"
win --class TfrmCapt --hidden --timeout 20 || fail "the dialog stayed open"
rows=$(tavdbf dump "$prog/Data/Data.dbf")
echo "$rows"
bookmark=$(echo "$rows" | grep "^2,$title,1,$url," || true)
[ -n "$bookmark" ] || fail "bookmark row missing"
img=${bookmark##*,}
read -r w h q < <(identify -format '%w %h %Q\n' "$prog/images/$img")
[ "$w $h $q" = "492 300 80" ] || fail "snapshot $img is $w x $h at quality $q"
[ "$(ls "$prog/images")" = "$img" ] || fail "images holds more than the snapshot: $(ls "$prog/images")"
# The dialog lay over the page when the full-size shot was taken; the
# snapshot (half size) shows the page there (a coloured block), not the
# dialog's grey.
read -r r g b < <(convert "$prog/images/$img" \
  -crop "1x1+$(((dx + dw / 2 - vx) / 2))+$(((dy + dh / 2 - vy) / 2))" \
  -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p')
spread=$(printf '%s\n' "$r" "$g" "$b" | sort -n | sed -n '1p;$p' | paste -sd- | bc)
[ "${spread#-}" -gt 60 ] || fail "the add dialog is in the snapshot (pixel $r,$g,$b at its centre)"
echo "capture_e2e: capture, folder and save checked (snapshot $img)"

# --- the panel in front of the maximised browser ---
# A press at the left edge lands on the browser too, which it activates: the
# always-on-top panel must still be what the screen shows there.
read -r _ _ _ bw bh < <(win --class IEFrame --visible) || fail "no browser after the save"
[ "$bw" -ge 1024 ] || fail "the browser is not maximised (${bw}x$bh)"
click 0 300
win --class TfrmBook --visible --timeout 20 >/dev/null || fail "no panel over the browser"
front=$(wine "$e2e_build/tools/window_probe.exe" --at "60 300" --expect TfrmBook --timeout 10 |
  tr -d '\r') || fail "window in front at 60,300: $front"
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*(\([0-9,]*\)).*/\1/p'; }
# Under load the panel can take seconds to paint.
for _ in $(seq 1 300); do [ "$(pixel 60 300)" = "255,255,255" ] && break; sleep 0.1; done
[ "$(pixel 60 300)" = "255,255,255" ] || fail "the screen shows $(pixel 60 300) at 60,300, not the panel"
e2e_screenshot "$shots/capture_panel_front.png" "500x320+0+0"
echo "capture_e2e: the panel is in front of the maximised browser"

# --- the panel: the new bookmark under its folder ---
e2e_close_window IEFrame
win --class IEFrame --hidden --timeout 20 || fail "the browser stayed"
click 0 300
read -r _ tx ty tw th < <(win --class TfrmBook --visible --child-class SysTreeView32 --timeout 20) ||
  fail "no panel"
ih=${TAV_TREE_ITEM_HEIGHT:-16}
row_y() { echo $((ty + 4 + ih * $1 + ih / 2)); }
click $((tx + 40)) "$(row_y 0)"       # NEWS
xdotool key Right                     # expanded
sleep 0.3
e2e_screenshot "$shots/capture_panel.png" "400x300+0+0"
xdotool mousemove $((tx + 60)) "$(row_y 1)" click --repeat 2 --delay 80 1
for _ in $(seq 1 100); do [ -s "$opens" ] && break; sleep 0.1; done
sleep 1  # a second "open" would come within this time
[ "$(cat "$opens")" = "open $url" ] || fail "opens: $(cat "$opens")"
win --class TfrmImage --hidden --timeout 5 || fail "the preview stayed open"

# --- properties of the bookmark through the right-button menu ---
xdotool mousemove $((tx + 60)) "$(row_y 1)" click 3
sleep 0.5
xdotool key Down Down Down Return
read -r _ px py pw ph < <(win --class TfrmProp --visible --timeout 10) || fail "no properties dialog"
e2e_screenshot "$shots/capture_properties.png" "${pw}x${ph}+${px}+${py}"
read -r cx cy < <(centre_of TfrmProp "Close")
click "$cx" "$cy"
win --class TfrmProp --hidden --timeout 10 || fail "properties stayed open"

# --- delete the folder with its bookmark: No, then Yes ---
click 0 300
win --class TfrmBook --visible --timeout 10 >/dev/null
for answer in "&No" "&Yes"; do
  xdotool mousemove $((tx + 40)) "$(row_y 0)" click 3
  sleep 0.5
  xdotool key Down Down Return
  read -r _ mx my mw mh < <(e2e_wait_window "#32770" 20) || fail "no confirmation"
  [ "$answer" = "&No" ] && e2e_screenshot "$shots/capture_confirm.png" "${mw}x${mh}+${mx}+${my}"
  read -r bx by < <(centre_of "#32770" "$answer")
  click "$bx" "$by"
  win --class "#32770" --hidden --timeout 10 || fail "the confirmation stayed"
  left=$(tavdbf count "$prog/Data/Data.dbf" | sed -n 's/^visible: //p')
  if [ "$answer" = "&No" ]; then
    [ "$left" = 2 ] || fail "No deleted rows ($left left)"
    [ -e "$prog/images/$img" ] || fail "No deleted the snapshot"
  else
    [ "$left" = 0 ] || fail "Yes left $left rows"
    [ ! -e "$prog/images/$img" ] || fail "the snapshot survived the delete"
  fi
done
echo "capture_e2e: panel, open, properties and delete checked"
e2e_close_window Tglfrm
e2e_wait_programs 20
