# Placeholder demonstration: load the package and print a worked schedule.
.libPaths(c(file.path(getwd(), ".lib"), .libPaths()))
library(kelvane)
print(fsa_schedule(c(0, 1, 2, 5, 10, 20, 25, 49, 50, 100), n_iter = 100, k = 10, start_size = 1000))
