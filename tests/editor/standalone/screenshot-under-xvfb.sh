#!/usr/bin/env bash
# Starts the stand-alone plug-in on a virtual X display, takes a screenshot of
# the whole screen once its window shows, and checks the editor in it.
#
#     screenshot-under-xvfb.sh <standalone-program> <checker-program> <work-folder>
set -euo pipefail

standalone="$1"
checker="$2"
work="$3"

rm -rf "$work"
mkdir -p "$work/home"
cd "$work"

# A private home keeps the stand-alone's saved settings and window position out of the picture.
export HOME="$work/home"

xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash -c '
    "$1" > standalone.log 2>&1 &
    app=$!
    trap "kill $app 2>/dev/null; wait $app 2>/dev/null || true" EXIT

    for _ in $(seq 1 100); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"Corvalline\"" && break
        sleep 0.1
    done

    # Several 30 Hz refresh ticks after the window appeared.
    sleep 2
    import -window root screenshot.png
' _ "$standalone"

"$checker" screenshot.png editor-in-window.png
