#!/usr/bin/env bash
# R CMD check --no-manual on a freshly built tarball, in a temporary folder.
# The test suite is run separately (make test), so check skips it unless
# CHECK_TESTS=1. Fails on any ERROR or WARNING; NOTEs are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
tests="--no-tests"
[ "${CHECK_TESTS:-0}" = "1" ] && tests=""
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --no-manual $tests kelvane_*.tar.gz >check.log 2>&1 || true
grep -E "^\* checking .*(NOTE|WARNING|ERROR)$|^Status:" check.log || true
status=$(grep "^Status:" check.log || echo "Status: ERROR (no status line)")
if echo "$status" | grep -qE "ERROR|WARNING"; then
  cat check.log
  for f in kelvane.Rcheck/00install.out; do [ -f "$f" ] && tail -50 "$f"; done
  exit 1
fi
