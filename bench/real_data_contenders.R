# Contenders of the accuracy benchmark. Each takes the training and test rows of one data set
# and returns its test prediction in the form real_data_metrics.R scores: a mean vector, a
# probability matrix (one column per class), or list(risk, survival) for survival families.
# `times` are the times at which survival curves are scored.

surv_formula <- function(family) {
  if (family %in% c("cox", "discrete_survival")) survival::Surv(time, status) ~ . else y ~ .
}

# Survival probabilities of a step function given at `grid` (rows x grid), read at `times`.
step_at <- function(values, grid, times) {
  cbind(1, values)[, findInterval(times, grid) + 1L, drop = FALSE]
}

# --- the family's linear model -------------------------------------------------------------

fit_linear <- function(set, train, test, times) {
  switch(set$family,
    gaussian = stats::predict(stats::lm(y ~ ., train), test),
    binomial = {
      fit <- stats::glm(y ~ ., stats::binomial(), train)
      p <- stats::predict(fit, test, type = "response")
      cbind(1 - p, p)
    },
    multinomial = {
      fit <- nnet::multinom(y ~ ., train, trace = FALSE, maxit = 500, MaxNWts = 1e5)
      p <- stats::predict(fit, test, type = "probs")
      if (nlevels(train$y) == 2L) cbind(1 - p, p) else p[, levels(train$y), drop = FALSE]
    },
    poisson = {
      fit <- stats::glm(y ~ . - log_exposure + offset(log_exposure), stats::poisson(), train)
      stats::predict(fit, test, type = "response")
    },
    cox = , discrete_survival = {
      fit <- survival::coxph(survival::Surv(time, status) ~ ., train)
      curves <- summary(survival::survfit(fit, newdata = test), times = times, extend = TRUE)
      list(risk = stats::predict(fit, test, type = "lp"), survival = t(curves$surv))
    }
  )
}

# --- nnet: standardised inputs, size and decay chosen on an inner validation split -----------

nnet_grid <- expand.grid(size = c(5, 10, 20), decay = c(0.1, 1))
# nnet's quasi-Newton optimiser keeps a matrix of weights by weights: sizes whose network would
# have more weights than this are left out of the grid (on wide data such as ames).
nnet_max_weights <- 1500

design_matrix <- function(train, test, response) {
  terms <- stats::delete.response(stats::terms(stats::reformulate(".", response), data = train))
  x_train <- stats::model.matrix(terms, train)[, -1, drop = FALSE]
  x_test <- stats::model.matrix(terms, test)[, -1, drop = FALSE]
  center <- colMeans(x_train)
  scale <- apply(x_train, 2, stats::sd)
  scale[!is.finite(scale) | scale == 0] <- 1
  list(train = scale(x_train, center, scale), test = scale(x_test, center, scale))
}

nnet_fit_predict <- function(family, x, y, x_new, size, decay) {
  fit_one <- function(target, ...) {
    nnet::nnet(x, target, size = size, decay = decay, maxit = 300, MaxNWts = 1e6,
               trace = FALSE, ...)
  }
  switch(family,
    gaussian = {
      center <- mean(y)
      scale <- stats::sd(y)
      fit <- fit_one((y - center) / scale, linout = TRUE)
      stats::predict(fit, x_new)[, 1] * scale + center
    },
    binomial = {
      p <- stats::predict(fit_one(as.integer(y) - 1L, entropy = TRUE), x_new)[, 1]
      cbind(1 - p, p)
    },
    multinomial = stats::predict(fit_one(nnet::class.ind(y), softmax = TRUE), x_new)
  )
}

fit_nnet <- function(set, train, test, times) {
  if (!set$family %in% c("gaussian", "binomial", "multinomial")) return(NULL)
  x <- design_matrix(train, test, "y")
  inner <- sample.int(nrow(train), floor(0.2 * nrow(train)))
  n_out <- if (set$family == "multinomial") nlevels(train$y) else 1L
  weights <- (ncol(x$train) + 1) * nnet_grid$size + (nnet_grid$size + 1) * n_out
  grid <- nnet_grid[weights <= nnet_max_weights | nnet_grid$size == min(nnet_grid$size), ]
  scores <- apply(grid, 1, function(g) {
    p <- nnet_fit_predict(set$family, x$train[-inner, ], train$y[-inner], x$train[inner, ],
                          g[["size"]], g[["decay"]])
    score_prediction(set$family, train[inner, ], p, times)[[1]]
  })
  best <- grid[which.min(scores), ]
  nnet_fit_predict(set$family, x$train, train$y, x$test, best$size, best$decay)
}

# --- ranger: random forest, probability forest, survival forest ------------------------------

fit_ranger <- function(set, train, test, times) {
  forest <- function(formula, data, num.trees = 300, ...) {
    ranger::ranger(formula, data, num.trees = num.trees, num.threads = 1, verbose = FALSE,
                   seed = sample.int(1e6, 1), ...)
  }
  switch(set$family,
    gaussian = stats::predict(forest(y ~ ., train), test)$predictions,
    binomial = , multinomial = {
      p <- stats::predict(forest(y ~ ., train, probability = TRUE), test)$predictions
      p[, levels(train$y), drop = FALSE]
    },
    poisson = {
      # A forest of the claim rate, each row weighted by its exposure.
      exposure <- exp(train$log_exposure)
      rates <- transform(train, y = y / exposure, log_exposure = NULL)
      fit <- forest(y ~ ., rates, case.weights = exposure)
      stats::predict(fit, test)$predictions * exp(test$log_exposure)
    },
    cox = , discrete_survival = {
      # Survival forests cost time per distinct event time: fewer, larger-leaved trees.
      fit <- forest(survival::Surv(time, status) ~ ., train, num.trees = 100, min.node.size = 15)
      pred <- stats::predict(fit, test)
      list(risk = rowSums(pred$chf),
           survival = step_at(pred$survival, pred$unique.death.times, times))
    }
  )
}

# --- tessarok ------------------------------------------------------------------------------

tessarok_args <- function(set, settings) {
  c(list(formula = surv_formula(set$family), family = set$family, progress = FALSE),
    if (set$family == "poisson") list(offset = "log_exposure"),
    settings)
}

fit_tessarok <- function(set, train, test, times, settings = list()) {
  fit <- do.call(tessarok::tessarok, c(tessarok_args(set, settings), list(data = train)))
  list(prediction = predict_tessarok(fit, set$family, test, times), fit = fit)
}

predict_tessarok <- function(fit, family, test, times) {
  switch(family,
    gaussian = , poisson = stats::predict(fit, test),
    binomial = , multinomial = as.matrix(stats::predict(fit, test, type = "prob")),
    cox = list(risk = stats::predict(fit, test, type = "lp"),
               survival = stats::predict(fit, test, type = "survival", times = times)),
    discrete_survival = {
      s <- stats::predict(fit, test, type = "survival", times = times)
      list(risk = -rowSums(s), survival = s)
    }
  )
}

# The tuned tessarok: each setting of this grid is fitted once (seed 1) and the one with the
# least validation loss of its own fit (the rows tessarok holds out) is refitted with every seed.
tessarok_grid <- list(
  lr003_cosine_drop01 = list(learning_rate = 0.003, lr_schedule = "cosine", dropout = 0.1,
                             epochs = 200, patience = 30, hidden = c(32, 32), batch_size = 32),
  lr003_cosine_wide = list(learning_rate = 0.003, lr_schedule = "cosine", dropout = 0.1,
                           epochs = 200, patience = 30, hidden = c(64, 64), batch_size = 32),
  lr001_cosine_batch128 = list(learning_rate = 0.001, lr_schedule = "cosine", dropout = 0,
                               epochs = 200, patience = 30, hidden = c(64, 64), batch_size = 128),
  lr01_constant_drop02 = list(learning_rate = 0.01, lr_schedule = "constant", dropout = 0.2,
                              epochs = 100, patience = 20, hidden = c(32, 32), batch_size = 32)
)
