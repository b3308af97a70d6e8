# kelvane: build, test, document and benchmark. Every target installs what it
# needs: system packages from Debian (tools/deps.sh) and the package itself
# into .lib inside the project, never into the system library.
R_LIB  := $(CURDIR)/.lib
RSCRIPT := R_LIBS=$(R_LIB) Rscript
# Every compilation goes through ccache (tools/ccache.mk), its cache in .lib:
# the second and third compilations of make test (inside R CMD build and R CMD
# check) then take the objects of make install from the cache.
export R_MAKEVARS_USER := $(CURDIR)/tools/ccache.mk
export CCACHE_DIR := $(R_LIB)/ccache
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard man/*.Rd) $(wildcard src/*.cpp src/*.h) src/Makevars.in configure $(wildcard data/*)

.PHONY: all deps install test demo docs readme check check-64bit bench fuzz memcheck clean site site-check sanitize fuzz-api

all: install

deps:
	@bash tools/deps.sh

# The stamp takes the time the install started, so that a source edited
# while an install runs still triggers the next one.
$(R_LIB)/.installed: $(SOURCES)
	@bash tools/deps.sh
	@mkdir -p $(R_LIB)
	@# R's build of src/ knows no header dependencies: after a header changes,
	@# rebuild every object rather than link stale ones.
	@if [ -f $@ ] && [ -n "$$(find src -name '*.h' -newer $@)" ]; then rm -f src/*.o src/*.so; fi
	@touch $@.started
	@echo "==> compiling and installing kelvane into ./.lib (about a minute; log in .lib/install.log)"
	@# .lib holds the default build (32-bit Armadillo words), whatever the
	@# environment says; make check-64bit builds the other one into .lib64.
	@# While it compiles, a line at least every 50 s (tools/streamed.sh).
	@bash tools/streamed.sh '^\*\* (libs|byte-compile)' $(R_LIB)/install.log flock $(R_LIB)/.install.lock env KELVANE_64BIT_WORDS=0 R CMD INSTALL --no-multiarch --no-test-load --library=$(R_LIB) . || { cat $(R_LIB)/install.log; exit 1; }
	@mv $@.started $@
	@echo "==> kelvane installed into ./.lib"

install: $(R_LIB)/.installed

test: install
	@KELVANE_CHECK_STATUS=$(R_LIB)/check-status bash tools/check.sh
	@KELVANE_CHECK_STATUS=$(R_LIB)/check-status $(RSCRIPT) tools/run-tests.R

# The opt-in build with 64-bit Armadillo words (KELVANE_64BIT_WORDS=1), compiled
# from a copy of the sources in .build64 (so that its objects never mix with
# those of .lib) into .lib64, and the tests of designs beyond 4294967295
# elements against it (tests/testthat/test-large-designs.R); a few minutes.
check-64bit:
	@bash tools/deps.sh
	@bash tools/check-64bit.sh

demo: install
	@echo "==> demo: tools/demo.R (bloodbrain data: cross-validation, chosen model, plots into demo-out/)"
	@$(RSCRIPT) tools/demo.R

docs: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

# README.md from README.Rmd, its examples run against .lib and their output
# written under them (tools/readme.R); make test fails when the two differ.
readme: install
	@$(RSCRIPT) tools/readme.R

check: deps
	@bash tools/check.sh

bench: install
	$(RSCRIPT) bench/run.R

fuzz: install
	$(RSCRIPT) tests/fuzz/run.R

memcheck: install
	bash tools/memcheck.sh

# The website (pkgdown) into site/, and its check in headless Chromium with
# screenshots into site-check/; their Debian packages: tools/deps.sh site.
site: install
	@bash tools/deps.sh site
	@$(RSCRIPT) tools/site.R

site-check: site
	@$(RSCRIPT) tools/site-check.R

# Test suite and fuzz slice against an ASan/UBSan build in .lib-san.
sanitize: deps
	bash tools/sanitize.sh

# 1000 hostile calls of the R interface, each in a forked child.
fuzz-api: install
	ulimit -v 8000000; $(RSCRIPT) tests/fuzz/run-api.R

clean:
	rm -rf $(R_LIB) .lib64 .build64 kelvane.Rcheck kelvane_*.tar.gz src/*.o src/*.so src/Makevars inst/build.dcf site site-check
