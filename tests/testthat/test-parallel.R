# Cross-validation on the future backends as users set them up: the package
# loaded from a library that new R processes do not know (a project library
# such as ./.lib), with multisession and cluster workers; and a worker that
# dies gives a clear error rather than a hang.

test_that("multisession and cluster workers find the package's library and match sequential", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  out <- run_child(c(
    'library(kelvane, lib.loc = Sys.getenv("KELVANE_LIB"))',
    'x <- bloodbrain$x; y <- bloodbrain$y',
    'set.seed(1); ref <- cv_fsa(x, y, k = c(10, 5, 2), nfolds = 4)',
    'future::plan(future::multisession, workers = 2)',
    'set.seed(1); ms <- cv_fsa(x, y, k = c(10, 5, 2), nfolds = 4)',
    'future::plan(future::cluster, workers = c("localhost", "localhost"))',
    'set.seed(1); cl <- cv_fsa(x, y, k = c(10, 5, 2), nfolds = 4)',
    'future::plan(future::sequential)',
    'cat("multisession identical:", identical(ms$cvraw, ref$cvraw), "\\n")',
    'cat("cluster identical:", identical(cl$cvraw, ref$cvraw), "\\n")'
  ))
  expect_true(any(out == "multisession identical: TRUE "), info = paste(out, collapse = "\n"))
  expect_true(any(out == "cluster identical: TRUE "), info = paste(out, collapse = "\n"))
})

test_that("a dead worker gives a clear error, not a hang", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  out <- run_child(c(
    'library(kelvane, lib.loc = Sys.getenv("KELVANE_LIB"))',
    'future::plan(future::multisession, workers = 2)',
    'pids <- vapply(lapply(1:2, function(i) future::future(Sys.getpid())), future::value, 0)',
    'tools::pskill(pids[1], tools::SIGKILL); Sys.sleep(0.5)',
    't0 <- Sys.time()',
    'msg <- tryCatch({cv_fsa(bloodbrain$x, bloodbrain$y, k = c(5, 2), nfolds = 4); "no error"},',
    '                error = function(e) conditionMessage(e))',
    'cat("seconds:", as.numeric(Sys.time() - t0, units = "secs"), "\\n")',
    'cat("message:", substr(msg, 1, 60), "\\n")'
  ))
  expect_true(any(grepl("^message: a cross-validation worker failed before returning its folds", out)),
              info = paste(out, collapse = "\n"))
  secs <- as.numeric(sub("seconds: ", "", grep("^seconds:", out, value = TRUE)))
  expect_lt(secs, 60)
})
