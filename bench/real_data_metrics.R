# Held-out metrics of the accuracy benchmark. Predictions come in one form per family: a mean
# vector (gaussian, poisson), a probability matrix with one column per class, or a list of a risk
# score (higher = earlier event) and a survival matrix at `times`.

rmse <- function(y, mean) sqrt(mean((y - mean)^2))

log_loss <- function(y, prob) {
  p <- prob[cbind(seq_along(y), as.integer(y))]
  -mean(log(pmax(p, 1e-15)))
}

accuracy <- function(y, prob) mean(max.col(prob, ties.method = "first") == as.integer(y))

poisson_deviance <- function(y, mean) {
  mean <- pmax(mean, 1e-12)
  2 * mean(ifelse(y > 0, y * log(y / mean), 0) - (y - mean))
}

concordance_index <- function(time, status, risk) {
  survival::concordance(survival::Surv(time, status) ~ risk, reverse = TRUE)$concordance
}

# Integrated Brier score with inverse-probability-of-censoring weights (Kaplan-Meier of the
# censoring times of the test rows), by the trapezoid rule over `times`, divided by their range.
integrated_brier <- function(time, status, survival, times) {
  km <- survival::survfit(survival::Surv(time, 1 - status) ~ 1)
  censoring_at <- function(t, left = FALSE) {
    values <- c(1, km$surv)
    values[findInterval(t, km$time, left.open = left) + 1L]
  }
  g_own <- pmax(censoring_at(time, left = TRUE), 1e-8)
  scores <- vapply(seq_along(times), function(j) {
    t <- times[j]
    s <- survival[, j]
    died <- time <= t & status == 1
    alive <- time > t
    mean(died * s^2 / g_own + alive * (1 - s)^2 / max(censoring_at(t), 1e-8))
  }, numeric(1))
  sum(diff(times) * (head(scores, -1) + tail(scores, -1)) / 2) / (max(times) - min(times))
}

# The figures of one prediction: the first is the one the summary compares.
score_prediction <- function(family, test, prediction, times) {
  switch(family,
    gaussian = c(rmse = rmse(test$y, prediction)),
    binomial = , multinomial = c(log_loss = log_loss(test$y, prediction),
                                 accuracy = accuracy(test$y, prediction)),
    poisson = c(deviance = poisson_deviance(test$y, prediction)),
    cox = , discrete_survival = c(
      concordance = concordance_index(test$time, test$status, prediction$risk),
      ibs = integrated_brier(test$time, test$status, prediction$survival, times))
  )
}

# Lower is better, except for concordance and accuracy.
higher_is_better <- c("concordance", "accuracy")

# Whether `default` beats or matches every figure of `rivals` (named by contender; NA for one
# that did not run) (win), comes within 5% of the best of them (concordance: within 0.01)
# (close), and is worse than the linear model by more than 2% (concordance: by more than 0.01)
# (behind_linear), on `metric`; NULL when there is nothing to compare.
standing_among <- function(metric, default, rivals) {
  rivals <- rivals[!is.na(rivals)]
  if (is.na(default) || !length(rivals)) return(NULL)
  higher <- metric %in% higher_is_better
  better_or_equal <- function(a, b) if (higher) a >= b else a <= b
  best <- if (higher) max(rivals) else min(rivals)
  linear <- rivals["linear"]
  list(win = better_or_equal(default, best),
       close = if (metric == "concordance") default >= best - 0.01 else default <= 1.05 * best,
       behind_linear = !is.na(linear) &&
         (if (metric == "concordance") default < linear - 0.01 else default > 1.02 * linear))
}
