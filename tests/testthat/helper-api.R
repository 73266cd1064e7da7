# Shared pieces of the tests of the user-facing API.

# Makes reaching the native training routine an error until the calling test block ends, so
# that expect_rejected() can tell an R-level rejection from a failure in native code.
local_native_guard <- function(envir = parent.frame()) {
  namespace <- asNamespace("tessarok")
  suppressMessages(trace("train_native", where = namespace, print = FALSE,
                         tracer = quote(stop("the native training routine was reached"))))
  withr::defer(suppressMessages(untrace("train_native", where = namespace)), envir = envir)
}

# Expects `expr` to fail with a message naming `argument` (written `argument`, as cli does).
expect_rejected <- function(expr, argument, info = NULL) {
  expect_error(expr, paste0("`", argument, "`"), fixed = TRUE, info = info)
}

# The message of a condition as one line: cli wraps long messages at the console width.
flat_message <- function(condition) gsub("\\s+", " ", conditionMessage(condition))

# Runs `expr` and returns the messages of the warnings it gives, muffled, in order.
warnings_of <- function(expr) {
  messages <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, flat_message(w))
    invokeRestart("muffleWarning")
  })
  messages
}

# Loading recipes asks for the time zone, which some containers cannot tell without TZ.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")

# A short, deterministic fit of one network for tests that need a model but not a good one: the
# warning that the network is still worse than a model without predictors is expected of it.
quick_fit <- function(..., hidden = 4L, epochs = 5L, validation = 0, ensemble = 1L) {
  set.seed(1)
  withCallingHandlers(
    tessarok(..., hidden = hidden, epochs = epochs, validation = validation, ensemble = ensemble),
    tessarok_poor_fit = function(w) invokeRestart("muffleWarning")
  )
}

# Numeric columns rescaled to mean 0 and standard deviation 1, as the fit does internally.
standardise <- function(data, columns) {
  data[columns] <- lapply(data[columns], function(v) as.numeric(scale(v)))
  data
}

# Primary biliary cholangitis data without missing values, with death as the event.
pbc_complete <- function() {
  d <- na.omit(survival::pbc[, c("time", "status", "age", "bili", "albumin", "protime",
                                 "edema", "ascites", "hepato")])
  d$dead <- as.numeric(d$status == 2)
  d$status <- NULL
  d$bili <- log(d$bili)
  d
}

# Network `i` of a fit: its model list, history, best epoch and validation rows.
network_of <- function(fit, i = 1L) fit$members[[i]]

# The full text of one error per check, as the user sees it, and the function it names: the
# one the user called, never the internal helper that found the fault. Snapshots are taken at
# testthat's reproducible settings (ASCII, no colour, width 80, English), so they read the same
# on any machine with the same testthat and cli.
expect_user_errors <- function(cases, fun, env = parent.frame()) {
  for (check in names(cases)) {
    rlang::inject(expect_snapshot(error = TRUE, !!cases[[check]]), env = env)
    error <- tryCatch(eval(cases[[check]], env), error = identity)
    expect_identical(rlang::call_name(error$call), fun, info = check)
  }
}
