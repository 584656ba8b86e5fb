#!/usr/bin/env bash
# Builds the live image: a hybrid ISO (burn it to a CD, or dd it to a USB
# stick) that boots a PC of the IDE era, BIOS or UEFI, into a menu around
# cdrwupd --hardware, with a FAT data partition (label CDRWUPD) behind it.
#
#   scripts/live-image.sh BUILD_DIR [OUTPUT]     (default BUILD_DIR/cdrwupd-live.iso)
#
# Everything in the image comes from Debian's packages: the 686 kernel, the
# static i386 busybox and, for a 32-bit static cdrwupd, libssl-dev:i386's
# libcrypto.a. They are fetched with `apt-get download` through an i386 apt
# state of this script's own (the machine's apt configuration is left as it
# is) and unpacked with dpkg-deb, so no install script runs; the updater is
# cross-built with g++-i686-linux-gnu. All of it is kept in
# BUILD_DIR/live-cache, so a second run only rebuilds what changed.
#
# Environment: CDRW_LIVE_DATA_MB, the data partition's size (default 16).
# Exits 77 when a build tool is missing and cannot be installed (not root),
# or a Debian package cannot be downloaded.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:?usage: scripts/live-image.sh BUILD_DIR [OUTPUT]}" && cd "$1" && pwd)
out=${2:-$build/cdrwupd-live.iso}
cache=$build/live-cache
data_mb=${CDRW_LIVE_DATA_MB:-16}
mkdir -p "$cache"
started=$SECONDS

skip() { echo "SKIP: $*" >&2; exit 77; }
fail() { echo "live-image: $*" >&2; exit 1; }
step() { echo "live-image: $* ($((SECONDS - started)) s)"; }

# --- Build tools -----------------------------------------------------------------
tools=(grub-common grub-pc-bin grub-efi-amd64-bin xorriso mtools g++-i686-linux-gnu kmod cpio xz-utils
       cmake ninja-build)
missing=()
for tool in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q "install ok installed" || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "the live image needs ${missing[*]} (apt-get install ${missing[*]})"
  command -v apt-get >/dev/null || skip "the live image needs ${missing[*]} and there is no apt-get"
  step "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  get() {
    timeout 900 apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" \
      >"$cache/apt-tools.log" 2>&1
  }
  get || { timeout 300 apt-get update -q >>"$cache/apt-tools.log" 2>&1 && get; } ||
    skip "${missing[*]} cannot be installed (see $cache/apt-tools.log)"
fi

# --- Debian's i386 packages ------------------------------------------------------
# An apt state of its own for i386: the machine's sources, lists kept here.
apt_dir=$cache/apt
apt_options=(-o APT::Architecture=i386 -o APT::Architectures::=i386
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o Dir::State::status=/dev/null -o Debug::NoLocking=1)
apt_i386_updated=no
apt_i386_update() {
  [ "$apt_i386_updated" = yes ] && return 0
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  step "reading Debian's i386 package lists"
  timeout 600 apt-get -q "${apt_options[@]}" update >"$cache/apt-i386.log" 2>&1 ||
    skip "Debian's i386 package lists cannot be had (see $cache/apt-i386.log)"
  apt_i386_updated=yes
}
# Fetches PACKAGE (i386) into $cache/debs unless a .deb of it is there.
deb_of() {  # PACKAGE -> the .deb's path (run in $(...): its exit is the caller's)
  local package=$1 deb
  deb=$(ls "$cache/debs/${package}_"*_i386.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    apt_i386_update >&2
    mkdir -p "$cache/debs"
    (cd "$cache/debs" && timeout 600 apt-get -q "${apt_options[@]}" download "$package" >>"$cache/apt-i386.log" 2>&1) ||
      skip "$package:i386 cannot be downloaded (see $cache/apt-i386.log)"
    deb=$(ls "$cache/debs/${package}_"*_i386.deb | head -n 1)
  fi
  echo "$deb"
}

# --- The kernel and the few modules the image loads -----------------------------
# USB host controllers, keyboards, and the stick with the data partition; no
# ATA or IDE driver, whose ports the updater needs.
modules=(ehci-pci ohci-pci uhci-hcd xhci-pci usbhid hid-generic usb-storage sd_mod vfat nls_cp437 nls_iso8859-1)
kernel_dir=$cache/kernel
if [ ! -f "$kernel_dir/ready" ]; then
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir"
  apt_i386_update
  package=$(apt-cache "${apt_options[@]}" depends linux-image-686 2>/dev/null |
            awk '/Depends: linux-image-/ {print $2; exit}' || true)
  [ -n "$package" ] || fail "apt-cache names no kernel package for linux-image-686"
  deb=$(deb_of "$package")
  step "unpacking $(basename "$deb")"
  full=$kernel_dir/full
  mkdir -p "$full"
  dpkg-deb -x "$deb" "$full"
  version=$(ls "$full/lib/modules" | head -n 1)
  depmod --basedir="$full" "$version"
  cp "$full/boot/vmlinuz-$version" "$kernel_dir/vmlinuz"
  # Each module with those it needs, as the kernel's own modprobe would load them.
  tree=$kernel_dir/modules/lib/modules/$version
  mkdir -p "$tree"
  for name in "${modules[@]}"; do
    modprobe --dirname="$full" --set-version="$version" --show-depends "$name" |
      awk '$1 == "insmod" {print $2}' | while read -r path; do
        inside=${path#"$full/lib/modules/$version/"}
        mkdir -p "$tree/$(dirname "$inside")"
        cp "$path" "$tree/$inside"
      done
  done
  cp "$full/lib/modules/$version"/modules.{builtin,builtin.modinfo,order} "$tree/"
  depmod --basedir="$kernel_dir/modules" "$version"
  echo "$version" >"$kernel_dir/version"
  rm -rf "$full"
  touch "$kernel_dir/ready"
fi
version=$(cat "$kernel_dir/version")

busybox=$cache/busybox/bin/busybox
if [ ! -x "$busybox" ]; then
  rm -rf "$cache/busybox"
  deb=$(deb_of busybox-static)
  dpkg-deb -x "$deb" "$cache/busybox"
fi
i386_root=$cache/i386-root
if [ ! -f "$i386_root/usr/lib/i386-linux-gnu/libcrypto.a" ]; then
  rm -rf "$i386_root"
  deb=$(deb_of libssl-dev)
  dpkg-deb -x "$deb" "$i386_root"
fi

# --- The 32-bit static updater -----------------------------------------------------
cross=$cache/build-i386
if [ ! -f "$cross/build.ninja" ]; then
  step "configuring the 32-bit build"
  cmake -S "$src" -B "$cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/live/i686-linux-gnu.cmake" \
    -DCDRW_I386_ROOT="$i386_root" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCDRW_PGO=OFF -DCDRW_LTO=OFF -DCDRW_TESTS=OFF -DCDRW_BENCHMARKS=OFF -DCDRW_MANPAGE=OFF \
    -DCDRW_WERROR=ON >"$cache/cmake-i386.log" 2>&1 || fail "configuring the 32-bit build failed (see $cache/cmake-i386.log)"
fi
step "building the 32-bit cdrwupd"
cmake --build "$cross" -j "${CDRW_LIVE_JOBS:-4}" --target cdrwupd firmware >"$cache/build-i386.log" 2>&1 ||
  { tail -n 30 "$cache/build-i386.log" >&2; fail "the 32-bit build failed (see $cache/build-i386.log)"; }

# --- The initramfs ---------------------------------------------------------------------
step "making the initramfs"
root=$cache/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/share/cdrwupd,etc,dev,proc,sys,run,tmp,data,live}
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
i686-linux-gnu-strip -o "$root/usr/bin/cdrwupd" "$cross/cdrwupd"
cp "$cross/firmware/cdrwupd-firmware.bin" "$cross/firmware/cdrwupd-release.bin" "$root/usr/share/cdrwupd/"
cp -a "$kernel_dir/modules/lib" "$root/"
install -m 0755 "$src/live/init" "$root/init"
install -m 0755 "$src/live/menu" "$src/live/shutdown" "$root/live/"
install -m 0644 "$src/live/functions.sh" "$root/live/"
install -m 0644 "$src/live/inittab" "$root/etc/inittab"
echo "cdrwupd $(sed -n 's/^project(cdrwupd VERSION \([^ ]*\).*/\1/p' "$src/CMakeLists.txt") live, kernel $version" >"$root/etc/cdrwupd-live"
# The kernel's decompressor takes xz with CRC32 checks; a small dictionary
# keeps the memory it needs small.
initrd=$cache/initrd.xz
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) |
  xz --check=crc32 --lzma2=preset=9e,dict=1MiB -T1 >"$initrd.part"
mv "$initrd.part" "$initrd"

# --- The data partition -----------------------------------------------------------------
fat=$cache/data.img
rm -f "$fat"
truncate -s "${data_mb}M" "$fat"
mformat -i "$fat" -T $((data_mb * 2048)) -h 64 -s 32 -v CDRWUPD ::
mmd -i "$fat" ::/backups ::/reports ::/logs
printf '%s\r\n' "cdrwupd live: the data partition." \
  "Put firmware release files (fwpack --release) here, beside this file;" \
  "FILE.sha256 beside one holds its published SHA-256 (as sha256sum prints it)." \
  "The menu writes backups/, reports/ and logs/, named by date, IDE position and model." |
  mcopy -i "$fat" - ::/README.TXT

# --- The hybrid ISO ---------------------------------------------------------------------------
step "making the ISO"
iso=$cache/iso
rm -rf "$iso"
mkdir -p "$iso/boot/grub"
cp "$kernel_dir/vmlinuz" "$iso/boot/vmlinuz"
cp "$initrd" "$iso/boot/initrd.xz"
cp "$src/live/grub.cfg" "$iso/boot/grub/grub.cfg"
rm -f "$out.part"
grub-mkrescue -o "$out.part" --compress=xz --fonts= --locales= --themes= \
  --install-modules="linux normal iso9660 part_msdos serial terminal echo test all_video" \
  "$iso" -volid CDRWUPD_LIVE -append_partition 3 0x0e "$fat" >"$cache/grub-mkrescue.log" 2>&1 ||
  fail "grub-mkrescue failed (see $cache/grub-mkrescue.log)"
mv "$out.part" "$out"
step "$out: $(($(stat -c %s "$out") / 1024)) KiB (kernel $(($(stat -c %s "$kernel_dir/vmlinuz") / 1024)) KiB, initramfs $(($(stat -c %s "$initrd") / 1024)) KiB, data partition $data_mb MiB)"
