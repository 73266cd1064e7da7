# Survival helpers: the default time grid, the Kaplan-Meier estimate of the censoring
# distribution that weights the discrete-time objective, the Breslow baseline hazard of a Cox
# fit, and the evaluation of survival curves as step functions at any requested times.

# Observed event times at the 5%, 10%, ..., 95% quantiles. Stopping short of the last events
# avoids grid times where the censoring survival, and so the inverse weights, degenerate.
default_time_grid <- function(response) {
  event_times <- response[response[, "status"] == 1, "time"]
  unique(as.numeric(stats::quantile(event_times, probs = seq(0.05, 0.95, by = 0.05),
                                    type = 1, names = FALSE)))
}

# A time grid given wholly before the first event, or wholly after the last time observed, asks
# for curves the data say nothing about: flat at 1 before any event, or extrapolated past the
# follow-up. The fit still runs, but the user hears where the data's times lie.
warn_time_grid_outside_data <- function(time_grid, response) {
  if (is.null(time_grid)) return(invisible())
  time <- response[, "time"]
  event_times <- time[response[, "status"] == 1]
  where <- if (max(time_grid) < min(event_times)) {
    "before the first event"
  } else if (min(time_grid) > max(time)) {
    "after the last observed time"
  }
  if (is.null(where)) return(invisible())
  cli::cli_warn(c("Every time of {.arg time_grid} ({number_text(min(time_grid))} to {number_text(max(time_grid))}) lies {where}, where the data hold no event to fit the curves to.",
                  i = "The response's times run from {number_text(min(time))} to {number_text(max(time))}, its events from {number_text(min(event_times))} to {number_text(max(event_times))}: choose grid times in that range."),
                class = data_warning_class)
}

# Kaplan-Meier estimate G of "still uncensored", as two evaluators: `at(t)` = G(t) and
# `at_own_time` = G(t_i-) for each row. The left limit is used for a row's own time because a
# row censored at the same time as an event is, by convention, still at risk at that event.
censoring_survival <- function(response, weights) {
  time <- response[, "time"]
  censored <- 1 - response[, "status"]
  km <- survival::survfit(survival::Surv(time, censored) ~ 1,
                          weights = if (is.null(weights)) rep(1, length(time)) else weights)
  values <- c(1, km$surv)
  list(
    at = function(t) values[findInterval(t, km$time) + 1L],
    at_own_time = values[findInterval(time, km$time, left.open = TRUE) + 1L]
  )
}

# Breslow estimate of the cumulative baseline hazard at the distinct event times, for linear
# predictors `lp` centred as they are reported by predict(type = "lp").
breslow_baseline <- function(response, lp, weights) {
  time <- response[, "time"]
  status <- response[, "status"]
  w <- if (is.null(weights)) rep(1, length(time)) else weights
  is_event <- status == 1 & w > 0
  event_times <- sort(unique(time[is_event]))
  deaths <- rowsum(w[is_event], match(time[is_event], event_times))[, 1L]
  ord <- order(time)
  at_risk <- rev(cumsum(rev((w * exp(lp))[ord])))  # sum over rows with time >= sorted time
  at_risk <- at_risk[match(event_times, time[ord])]
  data.frame(time = event_times, cumhaz = cumsum(deaths / at_risk))
}

# Survival probabilities of each row at `times` from a right-continuous step function: `grid`
# holds the times where it changes and `values` (rows x grid) its value from each grid time
# on; before the first grid time survival is 1.
step_survival <- function(values, grid, times) {
  at <- findInterval(times, grid)
  padded <- cbind(1, values)
  out <- padded[, at + 1L, drop = FALSE]
  colnames(out) <- format(times, trim = TRUE)
  out
}

check_times <- function(times, arg = "times") {
  if (!is.numeric(times) || length(times) == 0L || anyNA(times) || any(!is.finite(times)) ||
      any(times < 0)) {
    abort_arg("{.arg {arg}} must be a vector of finite, non-negative times.")
  }
  as.numeric(times)
}
