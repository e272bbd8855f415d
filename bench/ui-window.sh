#!/usr/bin/env bash
# The UI kit on screen: a window built from a 40-control layout, shown by `kestrix-skin show` on a
# private Xvfb (no window manager, no compositor).
#
# Usage:  bash bench/ui-window.sh [<build-dir>]      (from a clean checkout too: it configures the
#         build folder and builds kestrix-skin when needed, with JOBS=2 jobs)
#         N=5 runs of the first frame, IDLE_S=30 s of idle and of animation.
#
# Prints: time from process start (the fork of the shell) to the first frame drawn, per run and
# the median, with the CPU time the process used until then (less sensitive to a loaded
# machine); the peak RSS at that frame; the CPU the idle window uses over IDLE_S seconds; the
# CPU with a 20 ms timer stepping a progress bar over the same time.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD="$REPO/$BUILD"
SKIN="$BUILD/bin/kestrix-skin"
N=${N:-5}
IDLE_S=${IDLE_S:-30}
JOBS=${JOBS:-2}
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (bash scripts/setup.sh)" >&2; exit 2; }
command -v cmake >/dev/null || { echo "cmake is not installed (bash scripts/setup.sh)" >&2; exit 2; }
if [[ ! -f $BUILD/build.ninja ]]; then
  echo "ui-window: configuring $BUILD"
  cmake -S "$REPO" -B "$BUILD" -G Ninja >/dev/null
fi
# Up to date with the checkout (a no-op when it is).
cmake --build "$BUILD" -j "$JOBS" --target kestrix-skin >/dev/null
[[ -x $SKIN ]] || { echo "missing $SKIN after the build" >&2; exit 2; }
TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
echo "ui-window: $SKIN (${TYPE:-RelWithDebInfo, the default} build)"

WORK=$(mktemp -d)
XVFB=
SHOW=
cleanup() {
  [[ -n $SHOW ]] && kill "$SHOW" 2>/dev/null || true
  [[ -n $XVFB ]] && kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# 47 controls: a caption, 8 rows of label + edit + option + button, a progress bar and more.
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Window size="650,560" caption="0,0,0,60" bkcolor="#FFF7F9FC">'
  echo '  <Font id="0" name="DejaVu Sans" size="13" default="true"/>'
  echo '  <VerticalLayout name="root">'
  echo '    <HorizontalLayout name="caption" height="60" bkcolor="#FF0057FF"><Label name="title" text="Kestrix Toolkit Setup" textcolor="#FFFFFFFF"/></HorizontalLayout>'
  for i in 1 2 3 4 5 6 7 8; do
    echo "    <HorizontalLayout name=\"row$i\" height=\"40\" childpadding=\"8\" inset=\"16,6,16,6\">"
    echo "      <Label name=\"label$i\" width=\"120\" text=\"Setting $i\"/>"
    echo "      <Edit name=\"edit$i\" bkcolor=\"#FFFFFFFF\" bordersize=\"1\" bordercolor=\"#FFB8C4D6\" text=\"/opt/Kestrix/$i\"/>"
    echo "      <Option name=\"option$i\" width=\"80\" group=\"g$i\" text=\"On\" selected=\"true\"/>"
    echo "      <Button name=\"button$i\" width=\"60\" text=\"...\" bkcolor=\"#FFE6ECF5\"/>"
    echo "    </HorizontalLayout>"
  done
  echo '    <Progress name="progress" height="12" value="40" bkcolor="#FFDDE3EC" forecolor="#FF0057FF"/>'
  echo '    <Button name="install_btn" height="44" text="Install" bkcolor="#FF0057FF" textcolor="#FFFFFFFF"/>'
  echo '    <Text name="note" height="24" text="{c #555555}The {b}fortieth{/b} control{/c}"/>'
  echo '  </VerticalLayout>'
  echo '</Window>'
} > "$WORK/Forty.xml"

# Xvfb writes its display number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
XVFB=$!
for ((i = 0; i < 300; i++)); do
  [[ -s $WORK/display ]] && break
  kill -0 "$XVFB" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 2; }
  sleep 0.05
done
NUM=$(head -n1 "$WORK/display")
[[ -n $NUM ]] || { echo "Xvfb did not say its display within 15 s" >&2; exit 2; }
export DISPLAY=":$NUM"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
echo "ui-window: Xvfb on $DISPLAY; $(nproc) cores, shared with whatever else runs"

CONTROLS=$(grep -o '<[A-Z][A-Za-z]*' "$WORK/Forty.xml" | grep -vc -e '<Window' -e '<Font')
echo "layout: $CONTROLS controls"

times=()
cpus=()
peak=0
for ((r = 1; r <= N; r++)); do
  start=$(date +%s%N)
  line=$("$SKIN" show "$WORK" Forty.xml --first-frame | grep '^first frame')
  at=$(sed -E 's/^first frame at ([0-9]+)\.([0-9]+) s.*/\1\2/' <<<"$line")
  rss=$(sed -E 's/.*peak RSS ([0-9]+) KiB.*/\1/' <<<"$line")
  cpu=$(sed -E 's/.*CPU ([0-9]+) ms.*/\1/' <<<"$line")
  ms=$(( (at - start) / 1000000 ))
  times+=("$ms")
  cpus+=("$cpu")
  ((rss > peak)) && peak=$rss
  echo "run $r: first frame after $ms ms (CPU $cpu ms), peak RSS $((rss / 1024)) MiB ($rss KiB)"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
cpumedian=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "first frame: median $median ms wall, $cpumedian ms CPU, over $N runs (target <= 150 ms); load average $(cut -d' ' -f1 /proc/loadavg)"
echo "first frame: peak RSS at most $((peak / 1024)) MiB ($peak KiB) over $N runs (target <= 40 MiB)"

cpu_of() {  # pid seconds -> percent of one core
  local pid=$1 secs=$2 tck a b
  tck=$(getconf CLK_TCK)
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$secs"
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  awk -v d=$((b - a)) -v t="$tck" -v s="$secs" 'BEGIN {printf "%.2f", 100 * d / t / s}'
}

"$SKIN" show "$WORK" Forty.xml >/dev/null 2>&1 &
SHOW=$!
sleep 2
echo "idle window: $(cpu_of "$SHOW" "$IDLE_S") % of one core over $IDLE_S s (target <= 1 %)"
echo "idle window: peak RSS $(awk '/VmHWM/ {print $2}' "/proc/$SHOW/status") KiB (target <= 40 MiB)"
kill "$SHOW"; wait "$SHOW" 2>/dev/null || true; SHOW=

"$SKIN" show "$WORK" Forty.xml --animate 20 >/dev/null 2>&1 &
SHOW=$!
sleep 2
echo "20 ms timer stepping the progress bar: $(cpu_of "$SHOW" "$IDLE_S") % of one core over $IDLE_S s"
kill "$SHOW"; wait "$SHOW" 2>/dev/null || true; SHOW=
