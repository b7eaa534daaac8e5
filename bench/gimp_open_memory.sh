#!/usr/bin/env bash
# Peak memory of opening short pairs in headless GIMP, the plug-in's and GIMP's own: each pair
# a declared size with no bytes or three rows present, under an address-space limit, so that a
# loader that writes every row is stopped, not the machine.
# Usage: gimp_open_memory.sh FILE-LRGB [SIZE...]   (sizes default to 20000 100000; the limit is
# LIMIT_KB, default 3000000)
set -uo pipefail
plugin=$(realpath "$1"); shift
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(20000 100000)
limit=${LIMIT_KB:-3000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile=$work/profile
mkdir -p "$profile/plug-ins/file-lrgb" "$profile"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,cache}
cp "$plugin" "$work/file-lrgb.real"
# GIMP's tile cache is its default (half the memory) unless TILE_CACHE gives one (e.g. 1024M);
# past it, GIMP compresses tiles into a swap file in the profile.
[ -n "${TILE_CACHE-}" ] && echo "(tile-cache-size $TILE_CACHE)" >"$profile/gimprc"

# peak OUTFILE PROGRAM ARGS...: the highest resident size PROGRAM reaches, sampled every 20 ms
# from /proc. (What wait() reports for a child also counts what it was before exec: for a
# plug-in, a copy of GIMP.)
cat >"$work/peak" <<'PEAK'
#!/bin/bash
out=$1; shift
"$@" &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  [ -n "$hwm" ] && echo "$hwm" >"$out.now"
  sleep 0.02
done
wait "$pid"; status=$?
cat "$out.now" >>"$out" 2>/dev/null
exit $status
PEAK
chmod +x "$work/peak"
# GIMP starts the plug-in with its pipes as arguments; they pass through.
printf '#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n' "$work/peak" "$work/plugin.txt" "$work/file-lrgb.real" \
  >"$profile/plug-ins/file-lrgb/file-lrgb"
chmod +x "$profile/plug-ins/file-lrgb/file-lrgb"

megabytes() { echo $(($(sort -n "$1" 2>/dev/null | tail -n 1 | grep -Eo '^[0-9]+' || echo 0) / 1024)); }
printf '%-8s %-14s %14s %14s %8s  %s\n' size "pixel file" "plug-in peak" "GIMP peak" seconds outcome
for size in "${sizes[@]}"; do
  for rows in 0 3; do
    name=p$size-$rows
    echo "$size $size 0 0" >"$work/$name.ipr"
    head -c $((rows * size * 3)) /dev/urandom >"$work/$name.rgb"
    : >"$work/plugin.txt"; : >"$work/gimp.txt"; rm -f "$work"/*.now
    # babl keeps the conversions it has timed in a cache, and builds them all at the next start.
    rm -rf "$profile/cache"; mkdir "$profile/cache"
    start=$(date +%s.%N)
    env -u DISPLAY GIMP2_DIRECTORY="$profile" XDG_CACHE_HOME="$profile/cache" timeout 600 bash -c "ulimit -v $limit; exec '$work/peak' \
      '$work/gimp.txt' gimp -i -d -f -b '(catch (gimp-message \"outcome: refused\") (gimp-image-delete \
      (car (gimp-file-load RUN-NONINTERACTIVE \"$work/$name.rgb\" \"$name.rgb\"))) (gimp-message \"outcome: opened\"))' \
      -b '(gimp-quit 0)'" >"$work/gimp.log" 2>&1
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    outcome=$(grep -o 'outcome: [a-z]*' "$work/gimp.log" | head -n 1)
    # The first run also has GIMP ask every plug-in what it offers; the load is the larger.
    printf '%-8s %-14s %11s MB %11s MB %8.1f  %s\n' "$size" "$((rows * size * 3)) bytes" "$(megabytes "$work/plugin.txt")" \
      "$(megabytes "$work/gimp.txt")" "$seconds" "${outcome:-no outcome (stopped by the limit?)}"
  done
done
