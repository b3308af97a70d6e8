# Rebuilds data/bloodbrain.rda from the BloodBrain data of the caret package
# (Debian: r-cran-caret, GPL >= 2). Only needed to regenerate the file; the
# package, its tests and the demo use the shipped .rda and never need caret.
#   Rscript tools/make-data.R
e <- new.env()
utils::data("BloodBrain", package = "caret", envir = e)
x <- as.matrix(e$bbbDescr)
storage.mode(x) <- "double"
rownames(x) <- NULL
y <- as.numeric(e$logBBB)
stopifnot(nrow(x) == 208L, ncol(x) == 134L, length(y) == nrow(x),
          all(is.finite(x)), all(is.finite(y)))
bloodbrain <- list(x = x, y = y)
save(bloodbrain, file = "data/bloodbrain.rda", compress = "xz")
cat(sprintf("data/bloodbrain.rda: %d x %d, %d bytes\n", nrow(x), ncol(x),
            file.size("data/bloodbrain.rda")))
