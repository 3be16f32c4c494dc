#!/usr/bin/env bash
# The .deb of make_deb.sh, unpacked into a scratch root: its control fields,
# every file at its place, and the programs running from there.
# Usage: package_contents.sh OUT_DIR VERSION CHANGELOG
set -uo pipefail
out=$1 version=$2 changelog=$3
debs=("$out"/calvorin_*.deb)
deb=${debs[0]}
failed=0
fail() {
  echo "$*"
  failed=1
}

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == calvorin ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), the program's is $version"
[[ $(dpkg-parsechangelog -l "$changelog" -S Version) == "$version" ]] ||
  fail "$changelog has no entry for $version at its top"
# The dependencies come from the libraries the programs link.
depends=$(field Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib: $depends"
done
[[ -n $(field Description | sed -n 2p) ]] || fail "the description has no long text"

# The scratch folder goes whole at the end; root is the unpacked tree inside it.
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg -x "$deb" "$root" || exit 1
for file in usr/bin/calvorin usr/bin/calvorin-twin \
  usr/share/doc/calvorin/Calvorin.html usr/share/doc/calvorin/copyright \
  usr/share/doc/calvorin/changelog.gz \
  usr/share/applications/calvorin.desktop \
  usr/share/icons/hicolor/scalable/apps/calvorin.svg \
  usr/share/metainfo/org.example.calvorin.metainfo.xml \
  usr/share/man/man1/calvorin.1.gz usr/share/man/man1/calvorin-twin.1.gz \
  usr/share/bash-completion/completions/calvorin-twin; do
  [[ -f $root/$file && -s $root/$file ]] || fail "the package lacks /$file"
done
for program in calvorin calvorin-twin; do
  [[ -x $root/usr/bin/$program ]] || fail "/usr/bin/$program is not executable"
done

# The licence is stated where packagers and software centres read it: the
# machine-readable copyright file and the metainfo.
copyright=$root/usr/share/doc/calvorin/copyright
[[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "/usr/share/doc/calvorin/copyright is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$copyright" || fail "/usr/share/doc/calvorin/copyright names no GPL-3+"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
  "$root/usr/share/metainfo/org.example.calvorin.metainfo.xml" ||
  fail "the metainfo's project_license is not GPL-3.0-or-later"

# The packaged program runs, and makes a twin. Installed, it keeps its log
# in the user's configuration folder, never beside itself in /usr/bin, which
# may well be writable (for root, and here).
got=$("$root/usr/bin/calvorin-twin" --version 2>&1)
[[ $got == "calvorin-twin $version"$'\n'* && $got == *$'\nLicense GPLv3+: '* ]] ||
  fail "calvorin-twin --version says: $got"
mkdir -p "$root/tmp/src/folder" "$root/tmp/dest"
printf 'twelve bytes' > "$root/tmp/src/folder/file.dat"
twin=$(XDG_CONFIG_HOME=$root/tmp/config "$root/usr/bin/calvorin-twin" --quiet --store-sizes \
  "$root/tmp/src" "$root/tmp/dest")
[[ $(cat "$twin/folder/file.dat.txt" 2>/dev/null) == 12 ]] ||
  fail "the packaged calvorin-twin made no twin stating the size: $twin"
[[ -s $root/tmp/config/calvorin/calvorin.log ]] ||
  fail "the packaged calvorin-twin wrote no log into \$XDG_CONFIG_HOME/calvorin"
[[ ! -e $root/usr/bin/calvorin.log ]] || fail "the packaged calvorin-twin wrote its log into /usr/bin"

# The manual pages are the ones in the source, for this version.
page=$(gzip -dc "$root/usr/share/man/man1/calvorin-twin.1.gz")
[[ $page == *'.TH CALVORIN-TWIN 1 '*"\"Calvorin $version\""* ]] ||
  fail "calvorin-twin.1 does not name version $version"

((failed == 0)) && echo "$deb holds every file, and its calvorin-twin runs"
exit "$failed"
