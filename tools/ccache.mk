# Extra make settings for every compilation of kelvane started by the
# Makefile (R reads this file through R_MAKEVARS_USER): the compilers run
# through ccache, so that the installs inside R CMD build (for the vignettes)
# and R CMD check (from the tarball) reuse the objects of `make install`
# instead of compiling the package again. The cache lives in .lib/ccache
# (CCACHE_DIR, set by the Makefile). The tarball's sources sit in other
# folders than the worktree's, so the folder is left out of the cache key.
# A personal ~/.R/Makevars still applies, before the compilers are wrapped.
-include $(HOME)/.R/Makevars
export CCACHE_NOHASHDIR := true
CC := ccache $(CC)
CXX := ccache $(CXX)
CXX11 := ccache $(CXX11)
CXX14 := ccache $(CXX14)
CXX17 := ccache $(CXX17)
