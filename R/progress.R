# The progress display of a fit of several networks. Each member's native run draws its own bar
# (src/binding/console_observer.cpp) and clears it when it ends; the fit then ends with one line
# for all members. The routine's arguments are fixed, so a run learns its place in the fit from a
# record that R puts in the option "tessarok.progress_fit" around the member's call: which member
# it is, how many there are, when the fit started and the seconds each earlier member took. The
# run marks the record when it shows a bar: a quick fit, which shows none, ends silently.

# The record of a fit of `members` networks, made before the first one starts.
start_fit_progress <- function(members) {
  record <- new.env(parent = emptyenv())
  record$members <- members
  record$member <- NA_integer_
  record$started <- as.numeric(Sys.time())
  record$seconds <- numeric(0)
  record$shown <- FALSE
  record
}

# Evaluates `fit`, the fit of member `member`, with the record in the option.
with_member_progress <- function(record, member, fit) {
  record$member <- member
  old <- options(tessarok.progress_fit = record)
  on.exit(options(old), add = TRUE)
  started <- Sys.time()
  force(fit)
  record$seconds <- c(record$seconds, as.numeric(Sys.time() - started, units = "secs"))
  fit
}

# The closing line of a fit of several networks, given once their runs are over; a single
# network's bar says how it ended itself.
finish_fit_progress <- function(record, fits) {
  if (record$members < 2L || !isTRUE(record$shown)) return(invisible())
  seconds <- as.numeric(Sys.time()) - record$started
  cli::cli_alert_success("{ensemble_ending_text(member_runs(fits), seconds)}")
}

# What the closing line tells of each member's run, read from its fit's one network.
member_runs <- function(fits) {
  runs <- lapply(fits, function(fit) fit$members[[1L]])
  data.frame(best_epoch = vapply(runs, function(run) as.integer(run$best_epoch), integer(1)),
             epochs_run = vapply(runs, function(run) as.integer(run$epochs_run), integer(1)),
             epochs = fits[[1]]$settings$epochs,
             validated = vapply(runs, function(run) length(run$validation_rows) > 0L,
                                logical(1)))
}

# "3 networks in 53s: best epochs 41, 37, 52; all stopped early". Without validation rows there
# is no best epoch to tell, and no stopping early.
ensemble_ending_text <- function(runs, seconds) {
  stopped <- which(runs$epochs_run < runs$epochs)
  ended <- if (length(stopped) == nrow(runs)) {
    "all stopped early"
  } else if (length(stopped)) {
    paste(if (length(stopped) == 1L) "network" else "networks",
          paste_and(stopped), "stopped early")
  } else {
    paste("all ran", runs$epochs[1], "epochs")
  }
  best <- if (all(runs$validated)) {
    paste0("best epochs ", paste(runs$best_epoch, collapse = ", "), "; ")
  }
  paste0(nrow(runs), " networks in ", elapsed_text(seconds), ": ", best, ended)
}

paste_and <- function(values) {
  if (length(values) == 1L) return(as.character(values))
  paste(paste(utils::head(values, -1L), collapse = ", "), "and", utils::tail(values, 1L))
}

# An elapsed time as the bars write it (elapsed_text() in src/binding/fit_progress.cpp, cli's
# style): "400ms", "5.7s", "2m 5.4s", "1h 1m 40s".
elapsed_text <- function(seconds) {
  if (seconds < 1) return(paste0(ceiling(seconds * 1000), "ms"))
  minutes <- seconds %/% 60
  parts <- c(d = minutes %/% 1440, h = minutes %/% 60 %% 24, m = minutes %% 60,
             s = round(seconds - 60 * minutes, 1))
  parts <- parts[parts > 0]
  paste0(format(parts, trim = TRUE, drop0trailing = TRUE), names(parts), collapse = " ")
}
