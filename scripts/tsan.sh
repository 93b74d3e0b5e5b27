#!/usr/bin/env bash
# tsan.sh: builds lc-tango under ThreadSanitizer and runs the device server's
# tests of many clients at once and of a lost unit against it, inside a private
# network namespace. Any report of ThreadSanitizer fails them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLC_TSAN=ON >/dev/null
cmake --build build-tsan -j"$(nproc)" --target lc-tango lc-simulator lc-ctl
# halt_on_error: a report ends the server, which the tests notice at once. Qt,
# GLib, omniORB and Tango are not instrumented: their own calls are not judged
# (their locks are invisible to the sanitizer), every access of ours is.
scripts/netns.sh env LC_TANGO="$PWD/build-tsan/tango/lc-tango" \
    LC_SIMULATOR="$PWD/build-tsan/simulator/lc-simulator" LC_CTL="$PWD/build-tsan/ctl/lc-ctl" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tango -k "four_clients or state_follows or record_field or sweep or temperature_change"
echo "tsan: no report"
