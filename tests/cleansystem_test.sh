#!/usr/bin/env bash
# cleansystem_test.sh STATE_DIR: checks the clean Debian 12 system that
# scripts/cleansystem.sh installed the packages into, from inside a network
# namespace of its own: the programs run from /usr/bin with nothing but what apt
# installed, the windows show under Xvfb, the manual is there, and removing the
# packages with --purge leaves no file of theirs. Exits 77 (skipped), saying why,
# when no such system could be prepared.
set -euo pipefail
state=$(realpath "$1")
root=$state/root
packages=(lumicrate libvisa32-1 libvisa32-dev python3-lumicrate lumicrate-tango)

if [ -f "$state/unavailable" ]; then
    echo "SKIP: $(cat "$state/unavailable")"
    exit 77
fi
if [ -f "$state/install.log" ] && [ ! -f "$state/ready" ]; then
    cat "$state/install.log"
    echo "FAIL: apt could not install the packages into a clean Debian 12" >&2
    exit 1
fi
if [ ! -f "$state/ready" ]; then
    echo "SKIP: no clean system was prepared (scripts/test.sh runs scripts/cleansystem.sh first)"
    exit 77
fi

if [ -z "${LC_CLEANSYSTEM_NETNS:-}" ]; then
    exec unshare -n env LC_CLEANSYSTEM_NETNS=1 bash -c 'ip link set lo up && exec "$@"' \
        cleansystem "$0" "$@"
fi

# shellcheck source=packagetestsupport.sh
source "$(dirname "$0")/packagetestsupport.sh"
bind() {
    mkdir -p "$2"
    mount --bind "$1" "$2"
    mounts+=("$2")
}
inside() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
# For `start_inside PROGRAM &`: the job's pid is the program's.
start_inside() {
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

mount -t proc proc "$root/proc"
mounts+=("$root/proc")
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"

version=$(inside lc-ctl --version) || fail "lc-ctl --version failed"
echo "cleansystem: $version"
inside lc-simulator --version >/dev/null || fail "lc-simulator --version failed"
inside lc-tango --version >/dev/null || fail "lc-tango --version failed"
[ "$(inside man -w lc-ctl)" = /usr/share/man/man1/lc-ctl.1.gz ] || fail "man -w lc-ctl"
for program in lc-measurer lc-sismeasurer lc-devcalibration lc-simulator lc-tango; do
    inside man -w "$program" >/dev/null || fail "no manual page for $program"
done
# The suite's VISA library by its SONAME, as the runtime package alone has it.
# (Through a file: grep -q would end the pipe early and fail it under pipefail.)
inside ldconfig -p >"$tmp/ldconfig"
grep -q 'libvisa32.so.1 ' "$tmp/ldconfig" || fail "ldconfig does not know libvisa32.so.1"

inside lc-simulator >"$tmp/simulator.log" 2>&1 &
simulator=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/9876) 2>/dev/null && break
    sleep 0.1
done
inside lc-ctl info 127.0.0.1 1 >"$tmp/info.log" 2>&1 || { cat "$tmp/info.log" "$tmp/simulator.log"; fail "lc-ctl info"; }
grep -q '^kind: SSPD driver M0$' "$tmp/info.log" || { cat "$tmp/info.log"; fail "lc-ctl info read no SSPD driver"; }
echo "cleansystem: lc-ctl read module 1 of lc-simulator"
inside python3 -c 'import lumicrate; print(lumicrate.Unit("127.0.0.1").module(1).identity.kind)' \
    >"$tmp/python.log" 2>&1 || { cat "$tmp/python.log"; fail "import lumicrate"; }
grep -qx 'SSPD driver M0' "$tmp/python.log" || { cat "$tmp/python.log"; fail "lumicrate read no SSPD driver"; }
echo "cleansystem: import lumicrate read module 1"

# The X server runs outside; its socket is bound in.
start_xvfb
bind /tmp/.X11-unix "$root/tmp/.X11-unix"
for program in lc-measurer lc-sismeasurer lc-devcalibration; do
    # With the suite's logging on, a window that never comes leaves a trace of how far it got.
    start_inside env DISPLAY="$display" QT_LOGGING_RULES='lc.*.debug=true' "$program" \
        >"$tmp/$program.log" 2>&1 &
    pid=$!
    started=$SECONDS
    window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --pid $pid 2>/dev/null | sed -n 1p) ||
        true
    if [ -z "$window" ]; then
        cat "$tmp/$program.log"
        if kill -0 $pid 2>/dev/null; then
            # Where it waits, for whoever reads the failure.
            if command -v gdb >/dev/null; then
                timeout 30 gdb -p $pid -batch -ex "set sysroot $root" -ex 'thread apply all bt' 2>&1 |
                    grep -E '^(#|Thread)' | head -80 || true
            fi
            for w in $(DISPLAY=$display xdotool search --name '.*' 2>/dev/null); do
                echo "window $w pid $(DISPLAY=$display xdotool getwindowpid "$w" 2>/dev/null)" \
                    "\"$(DISPLAY=$display xdotool getwindowname "$w" 2>/dev/null)\""
            done | grep -v '""' | head -20 || true
            fail "$program runs but showed no window within 60 s"
        fi
        status=0
        wait $pid || status=$?
        fail "$program ended with status $status before showing a window"
    fi
    echo "cleansystem: $program showed \"$(DISPLAY=$display xdotool getwindowname "$window")\" after $((SECONDS - started)) s"
    # As a user would: the program settles (its first paint, the font caches of a
    # fresh system written) before it is ended.
    sleep 1
    kill -0 $pid 2>/dev/null || { cat "$tmp/$program.log"; fail "$program ended after showing its window"; }
    kill $pid
    wait $pid 2>/dev/null || true
done
kill $simulator
wait $simulator 2>/dev/null || true

# Every file the packages brought, then nothing of it after the purge.
inside dpkg -L "${packages[@]}" | while read -r path; do
    [ -d "$root$path" ] || echo "$path"
done >"$tmp/files"
[ -s "$tmp/files" ] || fail "dpkg lists no files of the packages"
inside env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q "${packages[@]}" \
    >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "apt-get remove --purge"; }
left=$(while read -r path; do [ -e "$root$path" ] && echo "$path"; done <"$tmp/files" || true)
[ -z "$left" ] || fail "files left after the purge: $left"
for dir in /usr/share/doc/lumicrate /usr/libexec/lumicrate /usr/include/lumicrate \
    /usr/lib/python3/dist-packages/lumicrate; do
    [ ! -e "$root$dir" ] || fail "$dir is left after the purge"
done
echo "cleansystem: $(wc -l <"$tmp/files") files installed and purged again"
