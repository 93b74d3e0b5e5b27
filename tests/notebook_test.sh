#!/usr/bin/env bash
# notebook_test.sh NOTEBOOK SIMULATOR: runs the example notebook in a Jupyter
# kernel against lc-simulator, which answers the discovery broadcast; every cell
# must run without an error.
set -euo pipefail
notebook=$1 simulator=$2
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

"$simulator" >"$tmp/simulator.log" 2>&1 &
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/9876) 2>/dev/null && break
    sleep 0.1
done
/usr/bin/python3 -m nbconvert --to notebook --execute \
    --ExecutePreprocessor.timeout=120 --output-dir "$tmp" "$notebook" >"$tmp/nbconvert.log" 2>&1 ||
    { cat "$tmp/nbconvert.log"; echo "FAIL: the notebook did not run through" >&2; exit 1; }
# Two plots drawn inline, and the last cell counts the IV points: 0 to 5 mV by 0.05.
/usr/bin/python3 - "$tmp/lumicrate.ipynb" <<'PY'
import sys, nbformat
nb = nbformat.read(sys.argv[1], as_version=4)
outputs = [o for cell in nb.cells if cell.cell_type == "code" for o in cell.outputs]
images = [o for o in outputs if "image/png" in o.get("data", {})]
last = nb.cells[-1].outputs[-1]["data"]["text/plain"]
found = nb.cells[1].outputs[-1]["data"]["text/plain"]
assert found != "[]", "discover() found no unit"
assert len(images) == 2, "expected two plots, got %d" % len(images)
assert last == "101", last
print("notebook: discovered %s, two plots, %s IV points" % (found, last))
PY
