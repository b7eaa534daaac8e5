#!/usr/bin/env bash
# The page's stage: builds lrgb.html by the web preset, installs the pinned puppeteer-core
# (npm ci, from package-lock.json) and drives the page in each browser.
# bash tests/web/page.sh LRGB [BROWSER...]   (browsers: chromium firefox; default both)
set -uo pipefail
cd "$(dirname "$0")/../.."
lrgb=$(realpath "$1")
shift
browsers=("$@")
[ ${#browsers[@]} -gt 0 ] || browsers=(chromium firefox)

cmake --preset web >/dev/null && cmake --build --preset web >/dev/null || { echo "web: lrgb.html did not build"; exit 1; }
if [ ! -d tests/web/node_modules/puppeteer-core ] || [ tests/web/package-lock.json -nt tests/web/node_modules ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || { echo "web: npm ci failed"; exit 1; }
fi
status=0
for browser in "${browsers[@]}"; do
  node tests/web/page_test.mjs "$lrgb" build/web/lrgb.html "$browser" </dev/null || status=1
done
exit $status
