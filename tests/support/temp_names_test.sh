#!/usr/bin/env bash
# No test names anything in the shared temporary folder itself: every temporary file and
# folder comes from tests/support/temp_folder.h, whose names are unique across processes.
# A name composed by hand (a fixed word, a counter, a seed, an address, the clock) meets the
# same name in a test process running beside it, and such a clash shows only by timing.
set -euo pipefail
cd "$(dirname "$0")/../.."
found="$(grep -rnE 'temp_directory_path|"/tmp/|GetTempPath' tests \
           --include='*.cpp' --include='*.h' | grep -v '^tests/support/temp_folder.h:' || true)"
if [ -n "$found" ]; then
  echo "names made in the temporary folder outside tests/support/temp_folder.h:"
  echo "$found"
  exit 1
fi
echo "every temporary name comes from tests/support/temp_folder.h"
