# Fixtures whose classes are separable by construction (a response that is a
# function of x) give the separation warning of a fit; this lets that one
# warning pass while any other still surfaces.
allow_separation <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("separable", conditionMessage(w))) invokeRestart("muffleWarning")
  })
}

# The value of a call and the messages of its warnings, collected (and
# muffled).
warnings_of <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, msgs = msgs)
}
