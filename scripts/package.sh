#!/usr/bin/env bash
# package.sh [BUILD_DIR]: the Debian packages of a build (default build/) in
# BUILD_DIR/packages, then lintian on each. A build that is up to date is not
# built again; a missing one is configured and built first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" | grep -v -E '^\[ *[0-9]+%\] Built target' || true

out=$build/packages
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1 ||
    { cat "$build/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"
debs=("$out"/*.deb)
for deb in "${debs[@]}"; do
    echo "package: $deb"
done

[ "${LC_PACKAGE_LINTIAN:-yes}" = no ] && exit 0
# Errors and warnings only, as an archive's maintainer would read them.
if lintian --fail-on error,warning --display-level '>=warning' "${debs[@]}" >"$build/lintian.log" 2>&1; then
    echo "lintian: no errors or warnings in ${#debs[@]} packages"
else
    cat "$build/lintian.log"
    echo "lintian: $(grep -c '^E:' "$build/lintian.log" || true) errors," \
        "$(grep -c '^W:' "$build/lintian.log" || true) warnings"
    exit 1
fi
