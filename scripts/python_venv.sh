#!/usr/bin/env bash
# Makes a virtual environment on Debian's Python (which has NumPy, Pillow, pybind11 and pytest
# from apt) and installs the lrgb package from this checkout into it, offline. Debian's
# /usr/bin/python3 is named because another python3 may come first on PATH.
# Usage: python_venv.sh [VENV]   (default build/python-venv)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=${1:-$root/build/python-venv}
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index "$root/python"
