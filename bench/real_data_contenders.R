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

# The log exposure of Poisson rows: 0 for counts without one.
log_exposure <- function(rows) rows$log_exposure %||% numeric(nrow(rows))

`%||%` <- function(a, b) if (is.null(a)) b else a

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
      formula <- if (is.null(train$log_exposure)) {
        y ~ .
      } else {
        y ~ . - log_exposure + offset(log_exposure)
      }
      fit <- stats::glm(formula, stats::poisson(), train)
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
      exposure <- exp(log_exposure(train))
      rates <- train
      rates$y <- rates$y / exposure
      rates$log_exposure <- NULL
      fit <- forest(y ~ ., rates, case.weights = exposure)
      stats::predict(fit, test)$predictions * exp(log_exposure(test))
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

# --- gradient boosting: LightGBM (survival: gbm's Cox boosting, which LightGBM lacks) ---------

# The raw design (one indicator per factor level; trees need no scaling).
raw_design <- function(train, test, response) {
  terms <- stats::delete.response(stats::terms(stats::reformulate(".", response), data = train))
  list(train = stats::model.matrix(terms, train)[, -1, drop = FALSE],
       test = stats::model.matrix(terms, test)[, -1, drop = FALSE])
}

lightgbm_objective <- function(family, y) {
  switch(family,
    gaussian = list(objective = "regression"),
    binomial = list(objective = "binary"),
    multinomial = list(objective = "multiclass", num_class = nlevels(y)),
    poisson = list(objective = "poisson"))
}

lightgbm_label <- function(family, y) {
  if (family %in% c("binomial", "multinomial")) as.integer(y) - 1L else y
}

# LightGBM with one setting, fitted on all training rows: `rounds` trees, or, when `inner` rows
# are given, as many as those rows want (early stopping, at most 2000 trees, 50 without gain,
# their loss is the library's default metric of the objective). Returns the test prediction and
# that inner loss. The Poisson offset enters as the initial score and is added back to the raw
# prediction.
lightgbm_fit_predict <- function(family, x, train, test, params, rounds = 100L, inner = NULL) {
  keep <- setdiff(colnames(x$train), "log_exposure")
  dataset <- function(rows) {
    lightgbm::lgb.Dataset(x$train[rows, keep, drop = FALSE],
                          label = lightgbm_label(family, train$y[rows]),
                          init_score = if (family == "poisson") log_exposure(train)[rows])
  }
  params <- c(params, lightgbm_objective(family, train$y),
              list(num_threads = 1L, verbose = -1L, seed = sample.int(1e6, 1)))
  inner_loss <- NA_real_
  if (!is.null(inner)) {
    booster <- lightgbm::lgb.train(params, dataset(-inner), nrounds = 2000L,
                                   valids = list(inner = dataset(inner)),
                                   early_stopping_rounds = 50L, verbose = -1L)
    rounds <- max(1L, booster$best_iter)
    inner_loss <- booster$best_score
  }
  booster <- lightgbm::lgb.train(params, dataset(seq_len(nrow(train))), nrounds = rounds,
                                 verbose = -1L)
  raw <- stats::predict(booster, x$test[, keep, drop = FALSE], type = "raw")
  if (family == "multinomial" && is.null(dim(raw))) {
    raw <- matrix(raw, ncol = nlevels(train$y), byrow = TRUE)
  }
  prediction <- switch(family,
    gaussian = raw,
    binomial = { p <- stats::plogis(raw); cbind(1 - p, p) },
    multinomial = { e <- exp(raw - apply(raw, 1, max)); e / rowSums(e) },
    poisson = exp(raw + log_exposure(test)))
  list(prediction = prediction, inner_loss = inner_loss)
}

# Survival curves of a risk score (test rows x times): the Breslow estimate of the baseline
# cumulative hazard on the training rows, with the score as the linear predictor.
breslow_curves <- function(train, test, lp_train, lp_test, times) {
  event_times <- sort(unique(train$time[train$status == 1]))
  at_risk <- vapply(event_times, function(t) sum(exp(lp_train[train$time >= t])), 0)
  deaths <- vapply(event_times, function(t) sum(train$time == t & train$status == 1), 0)
  baseline <- c(0, cumsum(deaths / at_risk))[findInterval(times, event_times) + 1L]
  list(risk = lp_test, survival = exp(-outer(exp(lp_test), baseline)))
}

# gbm's Cox boosting fitted on all training rows: `trees` trees, or, when `inner` rows are given,
# as many (in steps of 25, at most 1000) as give those rows the best concordance.
gbm_cox <- function(train, test, times, depth, shrinkage, trees = 100, inner = NULL) {
  fit_on <- function(rows, n_trees) {
    gbm::gbm(survival::Surv(time, status) ~ ., data = train[rows, ], distribution = "coxph",
             n.trees = n_trees, interaction.depth = depth, shrinkage = shrinkage,
             n.minobsinnode = 10, bag.fraction = 0.5, n.cores = 1, verbose = FALSE)
  }
  inner_concordance <- NA_real_
  if (!is.null(inner)) {
    fit <- fit_on(-inner, 1000)
    grid <- seq(25, 1000, by = 25)
    concordance <- vapply(grid, function(n) {
      concordance_index(train$time[inner], train$status[inner],
                        stats::predict(fit, train[inner, ], n.trees = n))
    }, numeric(1))
    trees <- grid[which.max(concordance)]
    inner_concordance <- max(concordance)
  }
  fit <- fit_on(seq_len(nrow(train)), trees)
  curves <- breslow_curves(train, test, stats::predict(fit, train, n.trees = trees),
                           stats::predict(fit, test, n.trees = trees), times)
  c(curves, inner_concordance = inner_concordance)
}

# Boosting with the library's defaults (LightGBM: 100 trees of 31 leaves, rate 0.1; gbm: 100
# stumps, rate 0.1).
fit_boost <- function(set, train, test, times) {
  if (set$family %in% c("cox", "discrete_survival")) {
    return(gbm_cox(train, test, times, depth = 1, shrinkage = 0.1)[c("risk", "survival")])
  }
  x <- raw_design(train, test, "y")
  lightgbm_fit_predict(set$family, x, train, test, list())$prediction
}

# Boosting as a tabular user tunes it first: a small grid (LightGBM: leaves 7 or 31, minimum leaf
# size 5 or 20, rate 0.05; gbm: depth 1 or 3, rate 0.05), each setting with its number of trees
# chosen by early stopping on an inner 20% of the training rows; the setting with the best inner
# score is the prediction.
boost_grid <- expand.grid(num_leaves = c(7L, 31L), min_data_in_leaf = c(5L, 20L))

fit_boost_tuned <- function(set, train, test, times) {
  inner <- sample.int(nrow(train), floor(0.2 * nrow(train)))
  if (set$family %in% c("cox", "discrete_survival")) {
    fits <- lapply(c(1, 3), function(depth) gbm_cox(train, test, times, depth, 0.05, inner = inner))
    best <- fits[[which.max(vapply(fits, `[[`, 0, "inner_concordance"))]]
    return(best[c("risk", "survival")])
  }
  x <- raw_design(train, test, "y")
  fits <- lapply(seq_len(nrow(boost_grid)), function(i) {
    lightgbm_fit_predict(set$family, x, train, test,
                         c(as.list(boost_grid[i, ]), learning_rate = 0.05), inner = inner)
  })
  fits[[which.min(vapply(fits, `[[`, 0, "inner_loss"))]]$prediction
}

# --- tessarok ------------------------------------------------------------------------------

tessarok_args <- function(set, settings) {
  c(list(formula = surv_formula(set$family), family = set$family, progress = FALSE),
    if (!is.null(set$exposure)) list(offset = "log_exposure"),
    settings)
}

# `settings` are tessarok's arguments.
fit_tessarok <- function(set, train, test, times, settings = list()) {
  fit <- do.call(tessarok::tessarok, c(tessarok_args(set, settings), list(data = train)))
  list(prediction = predict_tessarok(fit, set$family, test, times), fit = fit)
}

predict_tessarok <- function(fit, family, test, times) {
  predict_as <- function(...) stats::predict(fit, test, ...)
  switch(family,
    gaussian = , poisson = predict_as(),
    binomial = , multinomial = as.matrix(predict_as(type = "prob")),
    cox = list(risk = predict_as(type = "lp"),
               survival = predict_as(type = "survival", times = times)),
    discrete_survival = {
      s <- predict_as(type = "survival", times = times)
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

# The contenders other than tessarok, each with the packages it needs.
other_contenders <- list(linear = list(fun = fit_linear, needs = "nnet"),
                         nnet = list(fun = fit_nnet, needs = "nnet"),
                         ranger = list(fun = fit_ranger, needs = "ranger"),
                         boost = list(fun = fit_boost, needs = c("lightgbm", "gbm")),
                         boost_tuned = list(fun = fit_boost_tuned, needs = c("lightgbm", "gbm")))
