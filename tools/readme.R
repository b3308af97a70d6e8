# README.md is knitted from README.Rmd: its examples run against kelvane in
# ./.lib and their output is written under them.
#
#   Rscript tools/readme.R           knits README.Rmd into README.md (make readme)
#   Rscript tools/readme.R --check   knits into a temporary file and exits 1,
#                                    showing the difference, when README.md
#                                    is not what README.Rmd prints now
#
# The knit runs in a fresh environment with the width and digits fixed, and
# every random draw in README.Rmd follows a set.seed(), so the output is the
# same on every run and the comparison is exact.
.libPaths(c(file.path(getwd(), ".lib"), .libPaths()))
args <- commandArgs(trailingOnly = TRUE)
unknown <- setdiff(args, "--check")
if (length(unknown)) stop("tools/readme.R takes only --check; got ", paste(unknown, collapse = " "))
check <- "--check" %in% args
if (!file.exists("README.Rmd")) stop("run tools/readme.R from the source folder (no README.Rmd here)")
started <- proc.time()[["elapsed"]]
out <- if (check) tempfile("README-", fileext = ".md") else "README.md"
# knitr writes figures next to the output; README.Rmd keeps none, and
# anything left over goes with the temporary folder.
fig_dir <- tempfile("readme-figures-")
knitr::opts_chunk$set(fig.path = file.path(fig_dir, ""))
invisible(knitr::knit("README.Rmd", out, quiet = TRUE, envir = new.env(parent = globalenv()),
                      encoding = "UTF-8"))
unlink(fig_dir, recursive = TRUE)
# knitr leaves blank lines around chunks (and where the setup chunk was):
# runs of them become one.
md <- readLines(out, encoding = "UTF-8", warn = FALSE)
blank <- md == ""
writeLines(md[!(blank & c(FALSE, head(blank, -1)))], out, useBytes = TRUE)
took <- proc.time()[["elapsed"]] - started
if (!check) {
  cat(sprintf("==> README.md knitted from README.Rmd in %.0f s\n", took))
  quit(status = 0)
}
same <- file.exists("README.md") &&
  identical(readLines("README.md", encoding = "UTF-8", warn = FALSE),
            readLines(out, encoding = "UTF-8", warn = FALSE))
if (same) {
  cat(sprintf("==> README.md is what README.Rmd prints (knitted in %.0f s)\n", took))
  quit(status = 0)
}
cat("==> README.md differs from what README.Rmd prints now (- README.md, + knitted);",
    "run make readme and commit README.md:\n")
if (nzchar(Sys.which("diff"))) {
  system2("diff", shQuote(c("-u", "--label", "README.md", "--label", "README.Rmd knitted",
                            "README.md", out)))
} else {
  print(setdiff(readLines(out, warn = FALSE), readLines("README.md", warn = FALSE)))
}
quit(status = 1)
