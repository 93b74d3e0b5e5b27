# Sourced by the package tests: start_xvfb DIR starts Xvfb on a free display,
# without TCP, and sets `display`; the caller's EXIT trap ends it with its jobs.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    for _ in $(seq 100); do
        [ -s "$1/display" ] && break
        sleep 0.1
    done
    [ -s "$1/display" ] || { cat "$1/xvfb.log"; fail "Xvfb did not start"; }
    display=:$(head -n1 "$1/display")
}
