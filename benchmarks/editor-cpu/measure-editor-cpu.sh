#!/usr/bin/env bash
# The CPU an open editor window costs, counted in process CPU ticks from
# /proc/<pid>/stat (robust on a busy machine, unlike wall-clock timings). Each
# case runs alone on its own virtual X display, with no audio device:
#
#   stand-alone idle   the stand-alone plug-in: nothing plays, nothing moves;
#   idle               corvalline-editor-cpu-window --silent: the editor, nothing plays;
#   moving meter       corvalline-editor-cpu-window: a sweeping tone fed to the
#                      processor in real time, so the meter and readouts move;
#   ... without editor the same two with a blank component in the editor's
#                      place: the window, the framework's timers and the audio
#                      processing, measured in the same run as the baseline.
#
# Reported per case: the whole process and its message (main) thread, as % of
# one core; then the editor's own share, the difference to its baseline.
#
#     measure-editor-cpu.sh <stand-alone-program> <editor-cpu-window-program> [seconds]
set -euo pipefail

standalone="$1"
window_program="$2"
seconds="${3:-20}"

for program in "$standalone" "$window_program"; do
    [ -x "$program" ] || { echo "not a program: $program" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# Prints "<process ticks> <message-thread ticks>" for one program run.
count_ticks() {
    HOME="$work/home" xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash -c '
        seconds="$1"; shift
        "$@" > /dev/null 2>&1 &
        app=$!
        trap "kill $app 2>/dev/null; wait $app 2>/dev/null || true" EXIT

        for _ in $(seq 1 200); do
            xwininfo -root -tree 2>/dev/null | grep -q "\"Corvalline\"" && break
            sleep 0.1
        done

        if ! kill -0 $app 2>/dev/null; then
            echo "$1 did not start" >&2
            exit 1
        fi

        # Let the window settle before counting.
        sleep 3

        # utime + stime, fields 14 and 15 of a stat line (the name field may hold spaces).
        ticks() { sed "s/.*) //" "$1" | awk "{ print \$12 + \$13 }"; }

        p0=$(ticks /proc/$app/stat); m0=$(ticks /proc/$app/task/$app/stat)
        sleep "$seconds"
        p1=$(ticks /proc/$app/stat); m1=$(ticks /proc/$app/task/$app/stat)
        echo $((p1 - p0)) $((m1 - m0))
    ' _ "$seconds" "$@"
}

hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v s="$seconds" -v hz="$hz" 'BEGIN { printf "%5.2f", 100 * t / (s * hz) }'; }

declare -A process message

measure() {
    local label="$1" p m
    shift
    read -r p m < <(count_ticks "$@")
    process[$label]=$p
    message[$label]=$m
    printf "%-30s process %4d ticks = %s %% of a core   message thread %4d ticks = %s %%\n" \
        "$label" "${process[$label]}" "$(percent "${process[$label]}")" \
        "${message[$label]}" "$(percent "${message[$label]}")"
}

echo "$seconds s per case, $hz ticks per second of CPU time"
measure "stand-alone idle" "$standalone"
measure "idle" "$window_program" --silent
measure "idle without editor" "$window_program" --silent --empty
measure "moving meter" "$window_program"
measure "moving meter without editor" "$window_program" --empty

echo "editor's own share:   idle $(percent $((process[idle] - process["idle without editor"]))) %   moving meter $(percent $((process["moving meter"] - process["moving meter without editor"]))) % of a core"
