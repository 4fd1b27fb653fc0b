#!/usr/bin/env bash
# Planted-fault trials: plants each fault of tests/planted/faults.txt alone into a scratch copy
# of this tree, builds the linux preset and runs its tests; prints a table and the share caught.
# Slow (about 15 s a fault), so not part of test-all.sh. Options: scripts/plant_faults.py --help.
set -euo pipefail
exec python3 "$(dirname "$0")/plant_faults.py" "$@"
