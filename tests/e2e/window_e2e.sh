#!/usr/bin/env bash
# The window program in a real X server: it starts maximised on a 1920 x 1080
# screen with a prepared settings file, Alt+R ("&Run") makes the twin of a
# small tree, and Alt+W ("Compare t&win") shows how the twin differs from the
# changed source in the compare view; then a source chosen in the folder tree
# with "&Add selected" and a destination typed into "&Browse..." make a
# second twin; at its smallest
# size (640 x 394) the window still runs by its keys; Escape closes it, and the
# settings file is written on the way out.
#
# usage: tests/e2e/window_e2e.sh BUILD_DIR
# With E2E_SHOTS=FOLDER (and ImageMagick's import), screenshots of both sizes
# and of the compare view land there. Exits 77 (skipped) only when Xvfb cannot start.
set -euo pipefail

BIN=$(cd "$1/bin" && pwd)
for tool in Xvfb xdotool openbox wmctrl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (make test installs it)"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/calvorin-e2e.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f $WORK/prog/calvorin.log ]] && { echo "--- calvorin.log" >&2; cat "$WORK/prog/calvorin.log" >&2; }
  [[ -f $WORK/stderr ]] && { echo "--- calvorin's standard error" >&2; cat "$WORK/stderr" >&2; }
  exit 1
}
# waituntil SECONDS COMMAND...: polls every 0.1 s.
waituntil() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" 2>/dev/null; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

# The program in a folder of its own: settings, histories and log land there.
mkdir -p "$WORK/prog" "$WORK/home/pick/inner" "$WORK/dst2" "$WORK/src/photos/2024" "$WORK/src/docs" "$WORK/dst"
cp "$BIN/calvorin" "$WORK/prog/"
printf 'hello\n' >"$WORK/src/photos/2024/a.jpg"
printf '0123456789' >"$WORK/src/docs/notes.txt"
printf 'abc' >"$WORK/home/pick/inner/three.txt"
touch -d '2001-02-03 04:05:06' "$WORK/src/docs/notes.txt"
INI=$WORK/prog/calvorin.ini
printf '[Source]\r\nDefault=%s\r\n[Destination]\r\nDefault=%s\r\n[Several]\r\nStore sizes=1\r\nOverwrite old twins=1\r\nFill twins=0\r\n' \
  "$WORK/src" "$WORK/dst" >"$INI"

# A free display number from the server itself.
exec 3>"$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
if ! waituntil 10 test -s "$WORK/displayfd"; then
  echo "SKIP: Xvfb cannot start: $(head -c 300 "$WORK/xvfb.log")"
  exit 77
fi
export DISPLAY=:$(head -n 1 "$WORK/displayfd")
openbox >/dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config QT_QPA_PLATFORM=xcb \
  "$WORK/prog/calvorin" >"$WORK/stdout" 2>"$WORK/stderr" &
APP=$!
PIDS+=($APP)

WID=
findwindow() { WID=$(xdotool search --onlyvisible --name '^Calvorin$' | head -n 1); [[ -n $WID ]]; }
waituntil 20 findwindow || fail "no window named Calvorin appeared"
# Maximised: the window fills the 1920 x 1080 screen (the window manager keeps
# its title bar).
maximised() {
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  ((WIDTH >= 1910 && HEIGHT >= 1000))
}
# shot NAME: the screen as E2E_SHOTS/NAME.png, when asked for.
shot() {
  [[ -n ${E2E_SHOTS:-} ]] && command -v import >/dev/null || return 0
  mkdir -p "$E2E_SHOTS"
  sleep 0.5
  import -window root "$E2E_SHOTS/$1.png"
}
waituntil 10 maximised || fail "window is ${WIDTH}x${HEIGHT}, not maximised"
echo "window $WID is ${WIDTH}x${HEIGHT}"
shot window-1920x1080

xdotool windowactivate --sync "$WID" || true
sleep 0.3
xdotool key --clearmodifiers alt+r
TWIN=$WORK/dst/calvorin_of_${WORK//\//-}-src
ready() { [[ -f $TWIN/docs/notes.txt.txt && -f $TWIN/photos/2024/a.jpg.txt ]] && grep -q '^Elapsed time: ' "$WORK/prog/calvorin.log"; }
waituntil 20 ready || fail "no twin at $TWIN"
[[ $(cat "$TWIN/docs/notes.txt.txt") == 10 ]] || fail "size twin holds '$(cat "$TWIN/docs/notes.txt.txt")', not 10"
[[ $(stat -c %Y "$TWIN/docs/notes.txt.txt") == $(stat -c %Y "$WORK/src/docs/notes.txt") ]] ||
  fail "twin time differs from the source's"
echo "twin made: $TWIN"
# The run walks beside the window: the window takes its end (and frees the
# Options menu) a moment after the log's last line.
sleep 0.5

# Alt+W ("Compare t&win") compares the twin with the changed source: the
# compare view comes up beside the window, its title naming the twin and the
# differences found (one new file, one grown).
printf 'new' >"$WORK/src/docs/new.txt"
printf '0123456789ab' >"$WORK/src/docs/notes.txt"
touch -d '2001-02-03 04:05:06' "$WORK/src/docs/notes.txt"
xdotool key --clearmodifiers alt+w
findcompare() { xdotool search --onlyvisible --name "^Compare: $TWIN - 2 differences\$" >/dev/null; }
waituntil 20 findcompare ||
  fail "no compare view with 2 differences; windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
grep -q "^Changed: $WORK/src/docs/notes.txt (size)\$" "$WORK/prog/calvorin.log" ||
  fail "the log does not say how notes.txt changed"
echo "compare view shows 2 differences of $TWIN"
shot compare-view
CMP=$(xdotool search --onlyvisible --name '^Compare: ' | head -n 1)
xdotool windowactivate --sync "$CMP" || true
xdotool key --clearmodifiers Escape
waituntil 10 bash -c "! xdotool search --onlyvisible --name '^Compare: ' >/dev/null" ||
  fail "Escape did not close the compare view"
xdotool windowactivate --sync "$WID" || true
sleep 0.3

# Shift+Del switches "Over&write old twins" off; the settings file on disk
# only learns it when the window closes.
xdotool key --clearmodifiers shift+Delete
sleep 0.3
grep -q $'^Overwrite old twins=1\r$' "$INI" || fail "settings file written before the close"

# The source from the tree: a click in the tree, then the keys go to Desktop,
# Home and its one folder, pick, which enables "&Add selected"; Alt+A presses
# it at once.
eval "$(xdotool getwindowgeometry --shell "$WID")"
xdotool mousemove --window "$WID" $((WIDTH / 4)) $((HEIGHT * 35 / 100)) click 1
sleep 0.3
xdotool key --clearmodifiers Home Down Right Down
sleep 0.3
xdotool key --clearmodifiers alt+a
sleep 0.3
# The destination typed into the big browser (Ctrl+D), taken with Enter.
xdotool key --clearmodifiers ctrl+d
findbrowser() { xdotool search --onlyvisible --name '^Give destination folder \(big browser\)$' >/dev/null; }
waituntil 10 findbrowser || fail "Ctrl+D showed no location dialog"
xdotool type --delay 20 "$WORK/dst2"
xdotool key --clearmodifiers Return
waituntil 10 bash -c "! xdotool search --onlyvisible --name '^Give destination folder' >/dev/null" ||
  fail "the location dialog stayed open"
xdotool key --clearmodifiers alt+r
# "Over&write old twins" is off now: the first numbered name.
PICKED=$WORK/dst2/calvorin1_of_${WORK//\//-}-home-pick
# The log holds three runs by then: the first twin, the compare, this one.
picked() { [[ -f $PICKED/inner/three.txt.txt ]] && (($(grep -c '^Elapsed time: ' "$WORK/prog/calvorin.log") == 3)); }
waituntil 20 picked || fail "no twin of the folder picked in the tree at $PICKED"
[[ $(cat "$PICKED/inner/three.txt.txt") == 3 ]] || fail "size twin of three.txt holds '$(cat "$PICKED/inner/three.txt.txt")'"
echo "twin of the tree's folder made: $PICKED"

# The smallest size: the window manager may make it no smaller than 640 x 394;
# the window still runs by its keys there.
wmctrl -i -r "$WID" -b remove,maximized_vert,maximized_horz
sleep 0.3
xdotool windowsize "$WID" 320 200
smallest() {
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  ((WIDTH == 640 && HEIGHT == 394))
}
waituntil 10 smallest || fail "window is ${WIDTH}x${HEIGHT} at its smallest, not 640x394"
xdotool windowmove "$WID" 0 0
shot window-640x394
xdotool windowactivate --sync "$WID" || true
xdotool key --clearmodifiers alt+r
SMALL=$WORK/dst2/calvorin2_of_${WORK//\//-}-home-pick
small() { [[ -f $SMALL/inner/three.txt.txt ]] && (($(grep -c '^Elapsed time: ' "$WORK/prog/calvorin.log") == 4)); }
waituntil 20 small || fail "no twin made at the smallest size at $SMALL"
echo "window at 640x394 made another twin: $SMALL"

xdotool key --clearmodifiers Escape
waituntil 10 bash -c "! kill -0 $APP" || fail "Escape did not close the window"
rc=0
wait "$APP" || rc=$?
((rc == 0)) || fail "calvorin ended with status $rc"
grep -q $'^Overwrite old twins=0\r$' "$INI" || fail "settings file not written at close"
grep -q $'^Store sizes=1\r$' "$INI" || fail "settings file lost an option"
[[ -f $WORK/prog/sourceenterdirs.his ]] || fail "histories not written"
grep -qx "$WORK/src" "$WORK/prog/sourceenterdirs.his" || fail "the run's source is not in the history"
grep -qx "$WORK/dst2" "$WORK/prog/destenterdirs.his" || fail "the browsed destination is not in the history"
echo "PASS: started maximised, Alt+R made the twin, Alt+W showed its differences, a folder picked in the tree and a browsed destination made another, the window at 640x394 made a third, Escape closed the window and saved the settings"
