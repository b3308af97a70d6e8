#!/usr/bin/env bash
# R CMD check --no-manual on a freshly built tarball, in a temporary folder.
# The test suite is run separately (make test), so check skips it unless
# CHECK_TESTS=1. Fails on any ERROR or WARNING; NOTEs are printed.
# Both R CMD build (which installs the package to build the vignettes) and
# R CMD check (which installs the tarball) compile kelvane; run from the
# Makefile, the compilers go through ccache (tools/ccache.mk), so both take
# the objects of `make install` from the cache instead of compiling again.
# Their progress lines ("* checking ...") are printed as they come, and a
# line at least every 50 seconds while a step runs (tools/streamed.sh).
# The check installs kelvane with its shared library stripped of debugging
# information (_R_SHLIB_STRIP_=true, as R CMD INSTALL --strip, with
# R_STRIP_SHARED_LIB="strip --strip-debug"): unstripped, the library is
# about 6 MB and the check notes the installed size; stripped, 0.4 MB. R's
# default "strip --strip-unneeded" would also drop the symbol table, which the
# check's look at the compiled code (nm) then notes instead. The library in
# .lib keeps its debugging information, for valgrind (make memcheck) and gdb.
# When KELVANE_CHECK_STATUS names a file, the check's Status line is written
# there (make test reports it at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ -n "${KELVANE_CHECK_STATUS:-}" ]; then rm -f "$KELVANE_CHECK_STATUS"; fi

streamed() { bash "$root/tools/streamed.sh" '^\* ' "$@"; }

tests="--no-tests"
what="tests skipped, make test runs them next"
if [ "${CHECK_TESTS:-0}" = "1" ]; then tests=""; what="tests included"; fi
cached="compiles again"
if [[ "${R_MAKEVARS_USER:-}" == */tools/ccache.mk ]]; then cached="compiled objects from ccache"; fi
echo "==> R CMD build: source tarball of kelvane (installs it to build the vignettes; $cached)"
streamed build.log R CMD build --no-manual "$root" || { cat build.log; exit 1; }
built=$SECONDS
echo "==> R CMD check --no-manual $(ls kelvane_*.tar.gz) (built in ${built} s; $what; installs the tarball, $cached)"
streamed check.log env _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
  _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug" \
  R CMD check --no-manual $tests kelvane_*.tar.gz || true
# Each NOTE, WARNING or ERROR with its explanation (up to the next check).
awk '/^\* /{show = ($0 ~ /(NOTE|WARNING|ERROR)$/)} /^Status:/{show = 0} show' check.log
status=$(grep "^Status:" check.log || echo "Status: ERROR (no status line)")
if [ -n "${KELVANE_CHECK_STATUS:-}" ]; then echo "$status" >"$KELVANE_CHECK_STATUS"; fi
if echo "$status" | grep -qE "ERROR|WARNING"; then
  cat check.log
  for f in kelvane.Rcheck/00install.out; do [ -f "$f" ] && tail -50 "$f"; done
  echo "==> R CMD check failed: $status"
  exit 1
fi
echo "==> R CMD check passed in $((SECONDS - built)) s (with the build ${SECONDS} s): $status"
