#!/usr/bin/env bash
# cleansystem.sh PACKAGES_DIR STATE_DIR: a minimal Debian 12 in STATE_DIR/root
# with the .deb files of PACKAGES_DIR installed by apt, which resolves their
# dependencies from the Depends fields alone. It needs Debian's package sources,
# so it runs before the tests enter their private network namespace; the test
# tst_cleansystem then checks the system from inside one. Where the sources, root
# rights or mmdebstrap are missing it writes why into STATE_DIR/unavailable and
# the test skips, saying so. The base system and apt's downloads are cached in
# LC_CLEANSYSTEM_CACHE (default /var/cache/lumicrate-cleansystem).
set -euo pipefail
packages=$(realpath "$1")
state=$2
cache=${LC_CLEANSYSTEM_CACHE:-/var/cache/lumicrate-cleansystem}

rm -rf "$state"
mkdir -p "$state"
state=$(realpath "$state")
unavailable() {
    echo "$*" >"$state/unavailable"
    echo "cleansystem: $*; tst_cleansystem will be skipped" >&2
    exit 0
}
[ "$(id -u)" -eq 0 ] || unavailable "a chroot needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed"
ls "$packages"/*.deb >/dev/null 2>&1 || { echo "cleansystem: no .deb in $packages" >&2; exit 1; }

mkdir -p "$cache/archives"
base=$cache/bookworm-apt.tar
if [ ! -s "$base" ]; then
    # man-db is the test's tool, not a dependency of the packages.
    # mmdebstrap takes the format from the name's ending.
    mmdebstrap --variant=apt --include=man-db bookworm "$cache/partial.tar" >"$state/mmdebstrap.log" 2>&1 ||
        unavailable "mmdebstrap could not build a Debian 12 system from the configured sources (see $state/mmdebstrap.log)"
    mv "$cache/partial.tar" "$base"
fi

root=$state/root
mkdir -p "$root"
tar -C "$root" -xf "$base"
mkdir -p "$root/debs"
cp "$packages"/*.deb "$root/debs/"
mount -t proc proc "$root/proc"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
trap 'umount "$root/var/cache/apt/archives" "$root/proc"' EXIT

chroot "$root" apt-get update -qq >"$state/update.log" 2>&1 ||
    unavailable "apt-get update could not reach the Debian sources (see $state/update.log)"
debs=()
for deb in "$root"/debs/*.deb; do
    debs+=("/debs/$(basename "$deb")")
done
if ! chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${debs[@]}" >"$state/install.log" 2>&1; then
    # The test reports it, with the log: the other tests still run.
    echo "cleansystem: apt could not install the packages (see $state/install.log)" >&2
    exit 0
fi
touch "$state/ready"
echo "cleansystem: the packages are installed in $root"
