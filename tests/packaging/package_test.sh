#!/usr/bin/env bash
# Builds the Debian package of BUILD_DIR with CPack, unpacks it into a
# scratch root as dpkg would install it, and checks what a user gets: every
# file in its place, the package's fields, an updater that runs, the
# build's man page and a completion that bash can load.
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The package goes to the scratch folder, so a test run leaves none behind.
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
debs=("$scratch"/out/cdrwupd_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no one cdrwupd_*.deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb cannot unpack $deb"; exit 1; }

for file in usr/bin/cdrwupd usr/bin/fwpack usr/share/man/man1/cdrwupd.1.gz usr/share/bash-completion/completions/cdrwupd \
            usr/share/doc/cdrwupd/README.md usr/share/cdrwupd/cdrwupd-firmware.bin; do
    [ -f "$root/$file" ] || fail "the package has no /$file"
done
[ -x "$root/usr/bin/cdrwupd" ] || fail "/usr/bin/cdrwupd is not executable"
[ -x "$root/usr/bin/fwpack" ] || fail "/usr/bin/fwpack is not executable"
# Nothing of the build tree or the tests may come along.
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | grep -vxE 'usr/bin/cdrwupd|usr/bin/fwpack|usr/share/man/man1/cdrwupd\.1\.gz|usr/share/bash-completion/completions/cdrwupd|usr/share/doc/cdrwupd/README\.md|usr/share/cdrwupd/cdrwupd-firmware\.bin')
[ -z "$unexpected" ] || fail "the package holds more than it should: $unexpected"

[ "$(dpkg-deb -f "$deb" Package)" = cdrwupd ] || fail "Package field is not cdrwupd"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture field is not this machine's"
[ -n "$(dpkg-deb -f "$deb" Version)" ] || fail "no Version field"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer field"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends does not name the C library: $(dpkg-deb -f "$deb" Depends)"
# The installed completion needs bash-completion to be loaded.
dpkg-deb -f "$deb" Recommends | grep -qw 'bash-completion' ||
  fail "Recommends does not name bash-completion: $(dpkg-deb -f "$deb" Recommends)"

# The unpacked updater upgrades the demo PC's first fitting drive, and its
# report compares the flash with the firmware unpacked beside it, not with
# the build tree's.
if "$root/usr/bin/cdrwupd" --keys '1\r' --report "$scratch/report.json" >"$scratch/run.txt" 2>&1; then
    grep -q 'Please REBOOT your PC' "$scratch/run.txt" || fail "the unpacked updater's demo run does not end with the reboot request"
    grep -qF "\"firmware\": \"$root/usr/share/cdrwupd/cdrwupd-firmware.bin\"" "$scratch/report.json" ||
        fail "the unpacked updater's report does not compare with /usr/share/cdrwupd/cdrwupd-firmware.bin: $(grep '"firmware"' "$scratch/report.json")"
    grep -q '"holds_packed_image": true' "$scratch/report.json" || fail "the report finds no drive holding the image"
else
    fail "the unpacked updater's demo run ended with status $?: $(tail -3 "$scratch/run.txt")"
fi

# The unpacked fwpack packs the unpacked firmware into a release file that the
# unpacked updater takes, and says what it made: the revision pattern and the digest.
if "$root/usr/bin/fwpack" --release "$root/usr/share/cdrwupd/cdrwupd-firmware.bin" '.8/Q1Z8 8' "$scratch/release.bin" \
        >"$scratch/fwpack.txt" 2>&1; then
    grep -q 'revisions Q\.\*Z (prefix ".8/Q1Z8 8")' "$scratch/fwpack.txt" || fail "fwpack does not name the pattern it packed: $(cat "$scratch/fwpack.txt")"
    digest=$(sha256sum "$scratch/release.bin" | cut -d' ' -f1)
    grep -q "file SHA-256 $digest " "$scratch/fwpack.txt" || fail "fwpack does not print the release file's SHA-256"
    "$root/usr/bin/cdrwupd" --version --image "$scratch/release.bin" --image-sha256 "$digest" 2>&1 | grep -q 'Q\.\*Z' ||
        fail "the unpacked updater does not take the unpacked fwpack's release"
else
    fail "the unpacked fwpack could not pack a release: $(tail -2 "$scratch/fwpack.txt")"
fi

# The unpacked firmware is the one this build packed.
cmp -s "$root/usr/share/cdrwupd/cdrwupd-firmware.bin" "$build/firmware/cdrwupd-firmware.bin" ||
    fail "/usr/share/cdrwupd/cdrwupd-firmware.bin is not the build's packed firmware"

# The man page is the one the build made (the man_page test reads that one).
gzip -t "$root/usr/share/man/man1/cdrwupd.1.gz" 2>/dev/null &&
    zcat "$root/usr/share/man/man1/cdrwupd.1.gz" | cmp -s - "$build/packaging/cdrwupd.1" ||
    fail "/usr/share/man/man1/cdrwupd.1.gz is not the build's man page, gzipped"

bash -c 'source "$1" && complete -p cdrwupd' _ "$root/usr/share/bash-completion/completions/cdrwupd" >/dev/null 2>&1 ||
    fail "bash cannot load the installed completion"

[ "$failures" -eq 0 ] && echo "Debian package: $(basename "$deb") holds what it should"
exit $((failures > 0))
