# Fixtures whose classes are separable by construction (a response that is a
# function of x) give the separation warning of a fit; this lets that one
# warning pass while any other still surfaces.
allow_separation <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("separable", conditionMessage(w))) invokeRestart("muffleWarning")
  })
}
