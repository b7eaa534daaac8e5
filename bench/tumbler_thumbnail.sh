#!/usr/bin/env bash
# Thumbnails of a 100-megapixel pair (10000 x 10000, 300 MB of noise, in the page cache) through
# Debian's tumbler on a private session bus, as Thunar asks for them: the time from the D-Bus
# Queue call to the service's Finished, the peak resident memory of the `lrgb thumbnail` process
# tumbler runs (by /usr/bin/time around it, so a fork of tumblerd is not counted) and tumblerd's
# own, for RUNS requests of each flavor. Each request names another hard link of the same pair,
# so tumbler never answers from its cache. Prints figures only.
# Usage: tumbler_thumbnail.sh [LRGB]   (RUNS=5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=$(realpath "${1:-$root/build/native/bin/lrgb}")
runs=${RUNS:-5}
tumblerd=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd
for tool in "$lrgb" "$tumblerd" /usr/bin/time xvfb-run dbus-run-session; do
  [ -x "$(command -v "$tool")" ] || { echo "tumbler_thumbnail: needs $tool (bash scripts/setup.sh; build lrgb)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p share/mime/packages share/thumbnailers bin home runtime pairs
chmod 700 runtime
cp "$root/packaging/desktop/lrgb-mime.xml" share/mime/packages/lrgb.xml
cp "$root/packaging/desktop/lrgb.thumbnailer" share/thumbnailers/
# The thumbnailer's lrgb, as TryExec finds it on PATH: the real one, measured.
printf '#!/bin/sh\nexec /usr/bin/time -a -o %s -f "%%e %%M" %s "$@"\n' "$work/lrgb-runs.txt" "$lrgb" >bin/lrgb
chmod +x bin/lrgb
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime \
  XDG_DATA_DIRS=$work/share:/usr/share PATH=$work/bin:$PATH
update-mime-database share/mime

head -c $((10000 * 10000 * 3)) /dev/urandom >pairs/scan.rgb
printf '10000 10000 0 0\n' >pairs/scan.ipr
cat pairs/scan.rgb >/dev/null  # into the page cache
requests=()
for flavor in normal large; do
  for run in $(seq "$runs"); do
    ln pairs/scan.rgb "pairs/$flavor-$run.rgb" && ln pairs/scan.ipr "pairs/$flavor-$run.ipr"
    requests+=("$flavor:file://$work/pairs/$flavor-$run.rgb")
  done
done
xvfb-run -a dbus-run-session -- /usr/bin/python3 "$root/tests/packaging/tumbler_client.py" "$tumblerd" \
  "$work/tumblerd.log" 60 "${requests[@]}" >answers.jsonl 2>/dev/null

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
     "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "10000 x 10000 pair through tumbler, $runs requests a flavor (lrgb's own time and peak from /usr/bin/time)"
/usr/bin/python3 - "$runs" answers.jsonl lrgb-runs.txt <<'TABLE'
import json, sys
runs = int(sys.argv[1])
lines = [json.loads(line) for line in open(sys.argv[2])]
answers = [a for a in lines if "uri" in a]
measured = [line.split() for line in open(sys.argv[3]) if line.strip() and line.split()[0][0].isdigit()]
print(f"{'flavor':8} {'request to Finished, s':>24} {'lrgb, s':>14} {'lrgb peak, MB':>16}  answered")
for n, flavor in enumerate(["normal", "large"]):
    mine = answers[n * runs:(n + 1) * runs]
    rows = measured[n * runs:(n + 1) * runs]
    seconds = sorted(a["seconds"] for a in mine)
    own = sorted(float(r[0]) for r in rows)
    peak = max(int(r[1]) for r in rows) / 1024 if rows else 0
    ok = sum(1 for a in mine if a["ready"] and a["finished"])
    print(f"{flavor:8} {seconds[0]:>10.3f} to {seconds[-1]:<11.3f} {own[0]:>5.2f} to {own[-1]:<5.2f}"
          f" {peak:>16.1f}  {ok}/{len(mine)}")
service = [a["tumblerd_peak_kb"] for a in lines if "tumblerd_peak_kb" in a]
if service and service[0]:
    print(f"tumblerd's own peak over all requests: {service[0] / 1024:.1f} MB")
TABLE
