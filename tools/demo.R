# Demonstration on real data (run by `make demo`): predict blood-brain barrier
# permeation (logBBB) of 208 compounds from 134 molecular descriptors.
# A quarter of the compounds is held out; on the rest, cross-validation picks
# the support size; the chosen descriptors and their held-out error are
# printed next to a baseline that ignores the descriptors. The coefficient
# path, the annealing trace and the cross-validation curve are written as PNG
# files into demo-out/.
.libPaths(c(file.path(getwd(), ".lib"), .libPaths()))
suppressPackageStartupMessages(library(kelvane))

out_dir <- "demo-out"
dir.create(out_dir, showWarnings = FALSE)
started <- 0  # the whole run: R's elapsed time counts from the start of the R process

x <- bloodbrain$x
y <- bloodbrain$y
cat(sprintf("Data: bloodbrain, %d compounds x %d descriptors, response logBBB\n",
            nrow(x), ncol(x)))

set.seed(2024)
test <- sort(sample(nrow(x), round(nrow(x) / 4)))
train <- setdiff(seq_len(nrow(x)), test)
cat(sprintf("Split: %d compounds to fit and cross-validate, %d held out\n\n",
            length(train), length(test)))

# Support sizes 30 down to 1; 10-fold cross-validation on the training part.
cv <- cv_fsa(x[train, ], y[train], family = "gaussian", k = 30:1, nfolds = 10,
             trace = TRUE)
print(cv)

chosen <- coef(cv, k = "k.1se")
chosen <- chosen[-1, 1][chosen[-1, 1] != 0]
cat(sprintf("Chosen support (k.1se = %d descriptors), coefficients on the input scale:\n",
            cv$k.1se))
print(data.frame(descriptor = names(chosen), coefficient = signif(unname(chosen), 4)),
      row.names = FALSE)

held_out <- function(pred) {
  mse <- mean((y[test] - pred)^2)
  c(MSE = mse, RMSE = sqrt(mse), R2 = 1 - mse / mean((y[test] - mean(y[test]))^2))
}
perf <- rbind(
  held_out(predict(cv, x[test, ], k = "k.1se")),
  held_out(predict(cv, x[test, ], k = "k.min")),
  held_out(rep(mean(y[train]), length(test)))
)
rownames(perf) <- c(sprintf("fsa, k.1se = %d", cv$k.1se),
                    sprintf("fsa, k.min = %d", cv$k.min),
                    "baseline: training mean")
cat(sprintf("\nHeld-out performance on %d compounds:\n", length(test)))
print(round(perf, 3))
cat(sprintf("Cross-validated MSE at k.1se on the training part: %.3f (SE %.3f)\n",
            cv$cvm[cv$index[["1se"]]], cv$cvsd[cv$index[["1se"]]]))

save_png <- function(file, draw, width = 900, height = 600) {
  path <- file.path(out_dir, file)
  grDevices::png(path, width = width, height = height, res = 110)
  on.exit(grDevices::dev.off())
  draw()
  path
}
# The paths at the ridge value of the k.1se model (a fit over several ridge
# values draws one value's paths at a time), and the annealing's trace,
# which every ridge value shares.
ridge <- cv$ridge.1se
files <- c(
  save_png("path.png", function() {
    plot(cv$fit, ridge = ridge, label = TRUE,
         main = sprintf("Coefficient paths (bloodbrain, ridge = %s)", format(ridge)))
  }),
  save_png("trace.png", function() plot(cv$fit, type = "trace"), height = 800),
  save_png("cv.png", function() {
    plot(cv)
    graphics::title("10-fold cross-validation (bloodbrain)", line = 2.5)
  })
)
cat("\nPlots written:", paste(files, collapse = ", "), "\n")
cat(sprintf("Done in %.1f s (the whole run: starting R, loading kelvane, cross-validation, plots)\n",
            proc.time()[["elapsed"]] - started))
