# Runs R code in a fresh Rscript process that knows the library kelvane was
# loaded from only through KELVANE_LIB: R_LIBS is cleared, so that workers
# the child starts know no project library. Returns the output lines.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  lib <- dirname(find.package("kelvane"))
  # R_LIBS is cleared so that the workers know no project library
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE,
                                  env = c("R_LIBS=", "R_LIBS_USER=", paste0("KELVANE_LIB=", lib))))
  out
}
