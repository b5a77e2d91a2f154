#!/usr/bin/env bash
# Starts the program; without a display it explains how to run it instead of failing obscurely.
set -u
prog=$1; shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "Run it on a desktop, or under a virtual display:" >&2
    echo "    xvfb-run -a $prog $*" >&2
    exit 1
fi
exec "$prog" "$@"
