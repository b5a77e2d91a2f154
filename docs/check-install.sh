#!/usr/bin/env bash
# Installs the build into a folder of its own, as the package does under /usr, and checks that
# the programs, the compressed manual pages, the guide as Markdown and as HTML with every picture
# either shows, and the package's copyright file and changelog are there.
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
doc=share/doc/pdux-ka
for program in pdux-ka pdux-ka-cli pdux-sensor-sim; do
    need bin/$program
    need share/man/man1/$program.1.gz
    gzip -t "$root/usr/share/man/man1/$program.1.gz" 2>/dev/null ||
        { echo "not a gzip file: /usr/share/man/man1/$program.1.gz"; status=1; }
done
need $doc/user-guide.md
need $doc/user-guide.html
need $doc/copyright
need $doc/changelog.Debian.gz
pictures=$( (grep -o 'images/[A-Za-z0-9_.-]*\.png' "$docs/user-guide.md"
             grep -o 'src="[^"]*"' "$root/usr/$doc/user-guide.html" 2>/dev/null |
                 sed 's/^src="//; s/"$//') | sort -u)
[ -n "$pictures" ] || { echo "the guide shows no picture"; status=1; }
for picture in $pictures; do
    need "$doc/$picture"
done
[ $status -eq 0 ] && echo "installed: programs, manual pages, guide in Markdown and HTML with its pictures, copyright and changelog"
exit $status
