#!/usr/bin/env bash
# Installs the build into a folder of its own, as the package does under /usr, and checks that
# the manual pages and the user guide are there, with every picture the guide shows.
set -euo pipefail
build=$1
docs=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
status=0
need() {
    [ -s "$root/usr/$1" ] || { echo "not installed: /usr/$1"; status=1; }
}
need bin/pdux-ka
need bin/pdux-ka-cli
need bin/pdux-sensor-sim
need share/man/man1/pdux-ka.1
need share/man/man1/pdux-ka-cli.1
need share/man/man1/pdux-sensor-sim.1
need share/doc/pdux-ka/user-guide.md
for picture in $(grep -o 'images/[A-Za-z0-9_.-]*\.png' "$docs/user-guide.md" | sort -u); do
    need "share/doc/pdux-ka/$picture"
done
[ $status -eq 0 ] && echo "installed: programs, manual pages, guide and its pictures"
exit $status
