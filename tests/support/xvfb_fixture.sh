#!/usr/bin/env bash
# CTest fixture of the X11 tests: one Xvfb server of their own.
#   xvfb_fixture.sh start STATE   starts Xvfb on a free display number, waits
#                                 until it answers, writes ":N" and its pid to STATE
#   xvfb_fixture.sh stop STATE    ends that server by its pid
# Several build trees may run their tests at once: a number whose socket or
# lock file exists is skipped, and a server that lost the race for a number
# (its lock file names another pid) is ended and the next number tried.
set -u
cmd=${1:-}
state=${2:-}
if [ -z "$cmd" ] || [ -z "$state" ]; then
    echo "usage: $0 start|stop STATE-FILE" >&2
    exit 2
fi

stop_pid() {
    local pid=$1
    # Only an Xvfb of ours: a recycled pid must not be killed.
    if [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "Xvfb" ]; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 50); do
            # Ended, or a zombie waiting for init to reap it.
            [ -e "/proc/$pid/status" ] || return 0
            grep -qs '^State:[[:space:]]*Z' "/proc/$pid/status" && return 0
            sleep 0.05
        done
        kill -9 "$pid" 2>/dev/null
    fi
    return 0
}

case "$cmd" in
start)
    command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }
    command -v xdpyinfo >/dev/null || { echo "xdpyinfo is not installed" >&2; exit 1; }
    if [ -f "$state" ]; then
        # A server left by an interrupted run of this tree.
        stop_pid "$(sed -n 2p "$state")"
        rm -f "$state"
    fi
    mkdir -p "$(dirname "$state")"
    log="$state.log"
    start=$((100 + $$ % 300))
    for attempt in $(seq 0 40); do
        n=$((start + attempt))
        if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then
            continue
        fi
        setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset \
            </dev/null >"$log" 2>&1 &
        pid=$!
        ok=0
        for _ in $(seq 1 100); do
            if ! kill -0 "$pid" 2>/dev/null; then
                break
            fi
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                owner=$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)
                if [ "$owner" = "$pid" ]; then
                    ok=1
                fi
                break
            fi
            sleep 0.1
        done
        if [ $ok = 1 ]; then
            printf ':%s\n%s\n' "$n" "$pid" >"$state"
            echo "Xvfb :$n pid $pid"
            exit 0
        fi
        stop_pid "$pid"
        wait "$pid" 2>/dev/null
    done
    echo "no Xvfb display could be started; last log:" >&2
    cat "$log" >&2 2>/dev/null
    exit 1
    ;;
stop)
    if [ -f "$state" ]; then
        stop_pid "$(sed -n 2p "$state")"
        rm -f "$state" "$state.log"
    fi
    exit 0
    ;;
*)
    echo "usage: $0 start|stop STATE-FILE" >&2
    exit 2
    ;;
esac
