# Builds the pkgdown site into site/ (run by `make site`, after kelvane is
# installed into .lib): the home page from README.md, the reference from man/,
# the vignettes (when vignettes/ exists), DEVELOPING.md as a page of its own,
# and the benchmark guide bench/README.md and results bench/RESULTS.md (with
# the plots of bench/) as articles. Links of the README and of the guide to
# those files are pointed at their pages on the site.
#
# pkgdown works on a temporary copy of the package, so that the generated
# benchmark article never lands in vignettes/ (nor in the package tarball).
# Examples and articles run against the kelvane installed in .lib: nothing is
# compiled here. Nothing is fetched from the network: the page head
# (pkgdown/templates/head.html) loads only files that lie inside the site,
# MathJax included (a copy of Debian's libjs-mathjax).
root <- normalizePath(".")
.libPaths(c(file.path(root, ".lib"), .libPaths()))
say <- function(...) cat("==> ", ..., "\n", sep = "")
dest <- file.path(root, "site")

tmp <- tempfile("kelvane-site-")
dir.create(tmp)
on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
copy <- c("DESCRIPTION", "NAMESPACE", "README.md", "DEVELOPING.md", "_pkgdown.yml", "R", "man",
          "data", "inst", "vignettes", "pkgdown", "NEWS.md", "LICENSE")
copy <- copy[file.exists(file.path(root, copy))]
invisible(file.copy(file.path(root, copy), tmp, recursive = TRUE))

# Links between the Markdown files of the repository, as they are on the site:
# the vignettes and the benchmark files become articles.
site_links <- function(lines, prefix) {
  lines <- gsub("\\]\\(vignettes/([^).]+)[.]Rmd", paste0("](", prefix, "\\1.html"), lines)
  lines <- gsub("](bench/README.md", paste0("](", prefix, "bench.html"), lines, fixed = TRUE)
  gsub("](bench/RESULTS.md", paste0("](", prefix, "benchmarks.html"), lines, fixed = TRUE)
}
readme <- readLines(file.path(tmp, "README.md"), encoding = "UTF-8")
writeLines(site_links(readme, "articles/"), file.path(tmp, "README.md"), useBytes = TRUE)

# A Markdown file of bench/ as an article: its first heading becomes the title,
# it is not run, and its links to other files of bench/ (RESULTS.md#...) are
# read from the root before they are pointed at the site.
art <- file.path(tmp, "vignettes", "articles")
dir.create(art, recursive = TRUE, showWarnings = FALSE)
bench_article <- function(file, name) {
  lines <- readLines(file.path(root, "bench", file), encoding = "UTF-8")
  first <- grep("^# ", lines)[1]
  title <- if (is.na(first)) name else sub("^# +", "", lines[first])
  if (!is.na(first)) lines <- lines[-first]
  lines <- site_links(gsub("\\]\\(([A-Z]+)[.]md", "](bench/\\1.md", lines), "")
  writeLines(c("---", sprintf("title: \"%s\"", gsub("\"", "'", title)), "---", "",
               "```{r, include = FALSE}", "knitr::opts_chunk$set(eval = FALSE)", "```", "",
               lines),
             file.path(art, paste0(name, ".Rmd")), useBytes = TRUE)
  lines
}
bench_article("README.md", "bench")
results <- bench_article("RESULTS.md", "benchmarks")
pngs <- list.files(file.path(root, "bench"), pattern = "[.]png$", full.names = TRUE)
invisible(file.copy(pngs, art))
missing_png <- setdiff(unique(regmatches(results, regexpr("(?<=\\]\\()[^)]+[.]png(?=\\))",
                                                          results, perl = TRUE))),
                       basename(pngs))
if (length(missing_png) > 0) {
  stop("bench/RESULTS.md shows plots that bench/ lacks: ",
       paste(missing_png, collapse = ", "), call. = FALSE)
}

# A help topic that no group of _pkgdown.yml selects would stop pkgdown; list
# it under "Other" instead, and say so.
add_other <- function(topics) {
  yml <- file.path(tmp, "_pkgdown.yml")
  meta <- yaml::read_yaml(yml)
  meta$reference <- c(meta$reference,
                      list(list(title = "Other", contents = as.list(topics))))
  yaml::write_yaml(meta, yml)
  warning("help topics in no group of _pkgdown.yml, listed under \"Other\": ",
          paste(topics, collapse = ", "), "; add them to a group", call. = FALSE)
}

unlink(dest, recursive = TRUE)
options(pkgdown.internet = FALSE)
build <- function() {
  pkgdown::build_site(tmp, devel = FALSE, install = FALSE, new_process = FALSE,
                      preview = FALSE, override = list(destination = dest))
}
say("pkgdown: home page, reference, articles into site/")
tryCatch(build(), error = function(e) {
  msg <- paste(conditionMessage(e), collapse = "\n")
  topics <- sub(".*Missing topics: ([^\n]*).*", "\\1", msg)
  if (identical(topics, msg)) stop(e)
  add_other(trimws(strsplit(topics, ",")[[1]]))
  build()
})

# pkgdown 2.0.7 writes an empty <img src="" class="logo"> into the title of
# every page of a package without a logo: the browser then loads the page
# itself as an image. Drop it.
for (f in list.files(dest, pattern = "[.]html$", recursive = TRUE, full.names = TRUE)) {
  page <- readLines(f, warn = FALSE, encoding = "UTF-8")
  fixed <- gsub('<img src="" class="logo" alt="">', "", page, fixed = TRUE)
  if (!identical(fixed, page)) writeLines(fixed, f, useBytes = TRUE)
}

# MathJax for the formulas of the help pages, from Debian's libjs-mathjax:
# only what the TeX input and the CommonHTML output need (about 3 MB).
mj <- "/usr/share/javascript/mathjax"
if (!dir.exists(mj)) stop("MathJax not found in ", mj, ": run `bash tools/deps.sh site`")
parts <- c("MathJax.js", "config/TeX-AMS_CHTML-full.js", "extensions", "jax/element",
           "jax/input/TeX", "jax/output/CommonHTML", "fonts/HTML-CSS/TeX/woff",
           "localization/en")
for (p in parts[file.exists(file.path(mj, parts))]) {
  to <- file.path(dest, "mathjax", dirname(p))
  dir.create(to, recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(mj, p), to, recursive = TRUE, copy.date = TRUE)
}
say("site built: ", file.path("site", "index.html"))
