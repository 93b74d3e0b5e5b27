#!/usr/bin/env bash
# package_test.sh BUILD_DIR BINDIR LIBDIR LIBEXECDIR DATADIR DESKTOP_ID...
# Builds the packages from BUILD_DIR's binaries into a temporary directory, checks
# them with lintian, unpacks them with dpkg-deb and starts each program of a
# desktop entry from the unpacked files, under Xvfb, against the unpacked
# lc-simulator. Exits 77 (skipped) without the Debian packaging tools.
set -euo pipefail

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

# A namespace of its own: the simulator takes the unit's fixed port and the
# programs broadcast, while other tests run beside this one.
if [ "$(id -u)" -eq 0 ] && [ -z "${LC_PACKAGE_TEST_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env LC_PACKAGE_TEST_NETNS=1 bash -c 'ip link set lo up && exec "$@"' \
        package "$0" "$@"
fi

build=$1 bindir=$2 libdir=$3 libexecdir=$4 datadir=$5
shift 5
ids=("$@")

# shellcheck source=packagetestsupport.sh
source "$(dirname "$0")/packagetestsupport.sh"

started=$SECONDS
if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    fail "cpack did not build the package"
fi
debs=("$tmp"/out/*.deb)
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | xargs)
[ "$names" = "libvisa32-1 libvisa32-dev lumicrate lumicrate-tango python3-lumicrate" ] ||
    fail "expected the five packages, found: $names"
echo "package: $names built in $((SECONDS - started)) s"
deb_of() { for deb in "${debs[@]}"; do [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] && echo "$deb"; done; }

depends=$(dpkg-deb -f "$(deb_of lumicrate)" Depends)
echo "package: Depends: $depends"
for lib in libqt5widgets5 libqt5network5 libqcustomplot2.1 libstdc++6 libvisa32-1 python3 openssh-client; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib"
done
tango_depends=$(dpkg-deb -f "$(deb_of lumicrate-tango)" Depends)
for lib in libtango9 libomniorb4 libqt5network5; do
    [[ "$tango_depends" == *"$lib"* ]] || fail "lumicrate-tango's Depends does not name $lib"
done
[ -z "$(dpkg-deb -I "$(deb_of libvisa32-1)" postinst 2>/dev/null)" ] || fail "libvisa32-1 has a postinst"
[ "$(dpkg-deb -I "$(deb_of libvisa32-1)" triggers)" = 'activate-noawait ldconfig' ] ||
    fail "libvisa32-1 does not activate the ldconfig trigger"

# An archive's maintainer reads errors and warnings: there must be none.
if ! lintian --fail-on error,warning --display-level '>=warning' "${debs[@]}" >"$tmp/lintian.log" 2>&1; then
    cat "$tmp/lintian.log"
    fail "lintian found errors or warnings"
fi
echo "package: lintian found nothing"

root=$tmp/root
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
prefix=$root/usr
for file in "$bindir/lc-simulator" "$bindir/lc-ctl" "$bindir/lc-tango" share/man/man1/lc-tango.1.gz "$libdir/libvisa32.so.1" "$libdir/libvisa32.so" \
    "$libexecdir/lumicrate/winscp.com" share/man/man1/lc-ctl.1.gz share/man/man1/lc-measurer.1.gz \
    share/doc/lumicrate/copyright share/doc/libvisa32-1/changelog.Debian.gz include/lumicrate/visa.h; do
    [ -e "$prefix/$file" ] || fail "the package lacks /usr/$file"
done
[ -x "$prefix/$libexecdir/lumicrate/winscp.com" ] || fail "the upload runner is not executable"
for id in "${ids[@]}"; do
    for file in "applications/$id.desktop" "metainfo/$id.metainfo.xml" \
        "icons/hicolor/scalable/apps/$id.svg" "icons/hicolor/48x48/apps/$id.png" \
        "icons/hicolor/64x64/apps/$id.png" "icons/hicolor/128x128/apps/$id.png" \
        "icons/hicolor/256x256/apps/$id.png"; do
        [ -f "$prefix/$datadir/$file" ] || fail "the package lacks /usr/$datadir/$file"
    done
done
# The metainfo's launchables must name the desktop entries beside them.
appstreamcli validate-tree --no-net "$root" >"$tmp/tree.log" 2>&1 ||
    { cat "$tmp/tree.log"; fail "appstreamcli validate-tree"; }

start_xvfb

# The programs see nothing of the build tree or of the caller's settings.
run() {
    exec env -u QT_QPA_PLATFORM -u QT_PLUGIN_PATH DISPLAY="$display" XDG_CONFIG_HOME="$tmp/config" \
        LD_LIBRARY_PATH="$prefix/$libdir" "$@"
}

run "$prefix/$bindir/lc-simulator" >"$tmp/simulator.log" 2>&1 &
simulator=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/9876) 2>/dev/null && break
    kill -0 $simulator 2>/dev/null || break
    sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/9876) 2>/dev/null || { cat "$tmp/simulator.log"; fail "lc-simulator did not start"; }

for id in "${ids[@]}"; do
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$prefix/$datadir/applications/$id.desktop")
    executable=$prefix/$bindir/$program
    [ -x "$executable" ] || fail "$id.desktop runs $program, which the package lacks"
    log=$tmp/$program.log
    started=$SECONDS
    run "$executable" >"$log" 2>&1 &
    pid=$!
    if ! window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --pid $pid 2>/dev/null | sed -n 1p) ||
        [ -z "$window" ]; then
        cat "$log"
        fail "$program showed no window within 30 s"
    fi
    title=$(DISPLAY=$display xdotool getwindowname "$window" 2>/dev/null || true)
    sleep 1
    kill -0 $pid 2>/dev/null || { cat "$log"; fail "$program ended after showing its window"; }
    kill $pid
    wait $pid 2>/dev/null || true
    if grep -i -E "error while loading shared libraries|qt platform plugin" "$log"; then
        fail "$program could not load what it needs"
    fi
    echo "package: $program showed \"$title\" after $((SECONDS - started)) s"
done
# The terminal tool: its libraries load and it reads the simulator's module 1.
(run "$prefix/$bindir/lc-ctl" info 127.0.0.1 1) >"$tmp/lc-ctl.log" 2>&1 ||
    { cat "$tmp/lc-ctl.log"; fail "lc-ctl info from the package failed"; }
grep -q "^kind: SSPD driver M0$" "$tmp/lc-ctl.log" || { cat "$tmp/lc-ctl.log"; fail "lc-ctl info printed no SSPD driver"; }
echo "package: lc-ctl read module 1"
kill -0 $simulator 2>/dev/null || { cat "$tmp/simulator.log"; fail "lc-simulator ended"; }
echo "package: all programs started from the package"
