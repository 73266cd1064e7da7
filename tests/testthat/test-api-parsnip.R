# The parsnip engine: parsnip's mlp() arguments reach tessarok() under their own names in each
# mode, and predictions come back in parsnip's shape.

# Short fits of tiny data: a learning rate above the default lets 20 epochs train them.
network_model <- function(mode, ...) {
  model <- parsnip::mlp(hidden_units = 4, epochs = 20, learn_rate = 0.01)
  parsnip::set_mode(parsnip::set_engine(model, "tessarok", validation = 0, ...), mode)
}

test_that("mlp() with the tessarok engine fits and predicts like tessarok()", {
  skip_if_not_installed("parsnip")
  network_model <- parsnip::mlp(hidden_units = 5, epochs = 30, learn_rate = 0.02, dropout = 0.1)
  regression <- parsnip::set_mode(parsnip::set_engine(network_model, "tessarok", validation = 0),
                                  "regression")
  set.seed(1)
  direct <- tessarok(mtcars[-1], mtcars$mpg, hidden = 5, epochs = 30, learning_rate = 0.02,
                     dropout = 0.1, validation = 0)
  # The formula and the x/y routes of parsnip both end in the same fit.
  set.seed(1)
  by_formula <- parsnip::fit(regression, mpg ~ ., data = mtcars)
  set.seed(1)
  by_xy <- parsnip::fit_xy(regression, mtcars[-1], mtcars$mpg)
  expect_identical(predict(by_formula, mtcars)$.pred, predict(direct, mtcars))
  expect_identical(predict(by_xy, mtcars)$.pred, predict(direct, mtcars))

  classification <- parsnip::set_mode(parsnip::set_engine(network_model, "tessarok"), "classification")
  set.seed(1)
  fitted <- parsnip::fit(classification, Species ~ ., data = iris)
  set.seed(1)
  direct <- tessarok(iris[-5], iris$Species, hidden = 5, epochs = 30, learning_rate = 0.02,
                     dropout = 0.1)
  expect_identical(predict(fitted, iris)$.pred_class, predict(direct, iris))
  prob <- predict(fitted, iris, type = "prob")
  expect_named(prob, paste0(".pred_", levels(iris$Species)))
  expect_equal(as.data.frame(prob), setNames(predict(direct, iris, type = "prob"), names(prob)))
})

test_that("the engine is registered whether parsnip is loaded before or after tessarok", {
  skip_if_not_installed("parsnip")
  # This process loaded tessarok first; a fresh one loads parsnip first.
  expect_true("tessarok" %in% parsnip::get_from_env("mlp")$engine)
  script <- 'library(parsnip); library(tessarok); cat(unique(get_from_env("mlp")[get_from_env("mlp")$engine == "tessarok", ]$mode), sep = ",")'
  output <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(script)),
                    stdout = TRUE, stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(utils::tail(output, 1), "regression,classification,censored regression")
  expect_true("tessarok" %in% parsnip::get_from_env("poisson_reg")$engine)
})

survival_formula <- survival::Surv(time, dead) ~ age + bili + albumin + edema

test_that("censored regression predicts survival and time in parsnip's layout for both families", {
  skip_if_not_installed("parsnip")
  d <- pbc_complete()
  rows <- d[1:5, ]
  eval_time <- c(1000, 500, 2500)  # unsorted on purpose: rows keep the order asked for
  for (family in c("cox", "discrete_survival")) {
    set.seed(1)
    fitted <- parsnip::fit(network_model("censored regression", family = family), survival_formula,
                           data = d)
    set.seed(1)
    direct <- tessarok(survival_formula, data = d, family = family, hidden = 4, epochs = 20,
                       learning_rate = 0.01, validation = 0)

    survival <- predict(fitted, rows, type = "survival", eval_time = eval_time)
    expect_named(survival, ".pred")
    expect_length(survival$.pred, nrow(rows))
    expect_named(survival$.pred[[2]], c(".eval_time", ".pred_survival"))
    expect_identical(survival$.pred[[2]]$.eval_time, eval_time)
    expect_equal(t(vapply(survival$.pred, function(p) p$.pred_survival, numeric(3))),
                 unname(predict(direct, rows, type = "survival", times = eval_time)),
                 info = family)

    # The predicted time is the area under the survival curve up to its last estimated time;
    # the curve is a step function, so its value at the middle of each step gives the area.
    grid <- if (family == "cox") network_of(direct)$baseline$time else direct$time_grid
    edges <- c(0, grid)
    steps <- predict(direct, rows, type = "survival", times = (head(edges, -1) + edges[-1]) / 2)
    time <- predict(fitted, rows, type = "time")
    expect_named(time, ".pred_time")
    expect_equal(time$.pred_time, drop(steps %*% diff(edges)), info = family)
  }
})

test_that("the Cox linear predictor increases with survival time unless asked otherwise", {
  skip_if_not_installed("parsnip")
  d <- pbc_complete()
  # parsnip names the class of a fit after the engine's: an ensemble is a class of its own.
  for (networks in c(3L, 1L)) {
    set.seed(1)
    fitted <- parsnip::fit(network_model("censored regression", ensemble = networks),
                           survival_formula, data = d)
    risk <- predict(fitted$fit, d, type = "lp")
    expect_identical(predict(fitted, d, type = "linear_pred")$.pred_linear_pred, -risk,
                     info = networks)
    expect_identical(predict(fitted, d, type = "linear_pred", increasing = FALSE)$.pred_linear_pred,
                     risk, info = networks)
  }
  # The predicted times of one network fall as its risk rises, so concordance reads both the
  # same way (an ensemble averages curves and linear predictors apart, which need not agree).
  time <- predict(fitted, d, type = "time")$.pred_time
  expect_true(all(diff(time[order(risk)]) <= 0))

  set.seed(1)
  discrete <- parsnip::fit(network_model("censored regression", family = "discrete_survival"),
                           survival_formula, data = d)
  expect_error(predict(discrete, d, type = "linear_pred"), 'need the "cox" family', fixed = TRUE)
})

test_that("a Poisson offset reaches the fit by formula, by model formula in a workflow or by column", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("workflows")
  set.seed(5)
  d <- data.frame(x = runif(200), exposure = runif(200, 0.5, 3))
  d$y <- rpois(200, d$exposure * exp(1 + d$x))
  d$log_exposure <- log(d$exposure)
  poisson <- network_model("regression", family = "poisson")
  set.seed(1)
  direct <- tessarok(y ~ x + offset(log(exposure)), data = d, family = "poisson", hidden = 4,
                     epochs = 20, learning_rate = 0.01, validation = 0)
  fits <- list(
    formula = function() parsnip::fit(poisson, y ~ x + offset(log(exposure)), data = d),
    workflow = function() {
      flow <- workflows::add_variables(workflows::workflow(), outcomes = y,
                                       predictors = c(x, exposure))
      parsnip::fit(workflows::add_model(flow, poisson, formula = y ~ x + offset(log(exposure))), d)
    },
    # A column named by the engine argument is read from the data, so it stays out of the formula.
    column = function() parsnip::fit(network_model("regression", family = "poisson",
                                                  offset = "log_exposure"), y ~ x, data = d)
  )
  doubled <- transform(d, exposure = 2 * exposure, log_exposure = log(2 * exposure))
  for (route in names(fits)) {
    set.seed(1)
    fitted <- fits[[route]]()
    expect_identical(predict(fitted, d)$.pred, predict(direct, d), info = route)
    # New rows bring their own exposure: twice the exposure, twice the expected count.
    expect_equal(predict(fitted, doubled)$.pred, 2 * predict(fitted, d)$.pred, info = route)
  }
})

test_that("poisson_reg() fits counts with offsets as mlp() does with the poisson family", {
  skip_if_not_installed("parsnip")
  set.seed(5)
  d <- data.frame(x = runif(200), exposure = runif(200, 0.5, 3))
  d$y <- rpois(200, d$exposure * exp(1 + d$x))
  counts <- parsnip::set_engine(parsnip::poisson_reg(), "tessarok", hidden = 4, epochs = 20,
                                learning_rate = 0.01, validation = 0, ensemble = 1)
  formula <- y ~ x + offset(log(exposure))
  set.seed(1)
  fitted <- parsnip::fit(counts, formula, data = d)
  expect_identical(fitted$fit$family, "poisson")
  # The family can be given in any form tessarok() takes, and in mlp() it must be.
  for (family in list("poisson", poisson, poisson())) {
    set.seed(1)
    by_mlp <- parsnip::fit(network_model("regression", family = family, ensemble = 1), formula,
                           data = d)
    expect_identical(predict(fitted, d)$.pred, predict(by_mlp, d)$.pred)
  }
  # Predictions are means: twice the exposure, twice the expected count.
  doubled <- transform(d, exposure = 2 * exposure)
  expect_equal(predict(fitted, doubled)$.pred, 2 * predict(fitted, d)$.pred)
})

test_that("importance and frequency weights reach the fit as case weights", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("workflows")
  d <- mtcars
  weights <- rep(c(1, 3), length.out = nrow(d))
  set.seed(1)
  direct <- tessarok(mpg ~ ., data = d, weights = weights, hidden = 4, epochs = 20,
                     learning_rate = 0.01, validation = 0)
  set.seed(1)
  unweighted <- tessarok(mpg ~ ., data = d, hidden = 4, epochs = 20, learning_rate = 0.01,
                         validation = 0)
  expect_false(identical(predict(direct, d), predict(unweighted, d)))
  for (as_weights in c(hardhat::importance_weights, hardhat::frequency_weights)) {
    set.seed(1)
    fitted <- parsnip::fit(network_model("regression"), mpg ~ ., data = d,
                           case_weights = as_weights(weights))
    expect_identical(predict(fitted, d)$.pred, predict(direct, d))
  }
  # In a workflow the weights are a column of the data that is not a predictor.
  d$weight <- hardhat::importance_weights(weights)
  flow <- workflows::add_case_weights(workflows::workflow(), weight)
  flow <- workflows::add_model(workflows::add_formula(flow, mpg ~ .), network_model("regression"))
  set.seed(1)
  expect_identical(predict(parsnip::fit(flow, d), d)$.pred, predict(direct, mtcars))
  # A predictor named like the engine's weights argument stays a predictor, and the case
  # weights stay parsnip's.
  named <- transform(mtcars, weights = wt)
  set.seed(1)
  by_tessarok <- tessarok(mpg ~ ., data = named, weights = mtcars$vs + 1, hidden = 4,
                          epochs = 20, learning_rate = 0.01, validation = 0)
  set.seed(1)
  by_parsnip <- parsnip::fit(network_model("regression"), mpg ~ ., data = named,
                             case_weights = hardhat::importance_weights(mtcars$vs + 1))
  expect_identical(by_parsnip$fit$n_inputs, ncol(mtcars))
  expect_identical(predict(by_parsnip, named)$.pred, predict(by_tessarok, named))
})

test_that("mlp() settings the network cannot honour are refused when fitting", {
  skip_if_not_installed("parsnip")
  cases <- list(
    list(model = parsnip::set_args(network_model("regression"), penalty = 0.01),
         argument = "penalty", why = "no weight decay"),
    list(model = parsnip::set_args(network_model("regression"), activation = "tanh"),
         argument = "activation", why = "rectifiers"),
    list(model = network_model("regression", family = "binomial"), argument = "family",
         why = "\"gaussian\" or \"poisson\""),
    list(model = network_model("classification", family = "poisson"), argument = "family",
         why = "\"binomial\" or \"multinomial\""),
    list(model = network_model("censored regression", family = "gaussian"), argument = "family",
         why = "\"cox\" or \"discrete_survival\""),
    list(model = network_model("regression", family = binomial()), argument = "family",
         why = "\"gaussian\" or \"poisson\""),
    list(model = network_model("regression", family = poisson(link = "sqrt")),
         argument = "family", why = "\"sqrt\" link"),
    list(model = parsnip::set_engine(parsnip::poisson_reg(penalty = 0.1), "tessarok"),
         argument = "penalty", why = "no weight decay"),
    list(model = parsnip::set_engine(parsnip::poisson_reg(), "tessarok", family = "gaussian"),
         argument = "family", why = "must be \"poisson\" for `poisson_reg()`")
  )
  d <- transform(pbc_complete(), high_bili = factor(bili > 0, c(FALSE, TRUE)))
  formulas <- list(regression = albumin ~ age + bili, classification = high_bili ~ age,
                   `censored regression` = survival::Surv(time, dead) ~ age)
  local_native_guard()
  for (case in cases) {
    condition <- tryCatch(parsnip::fit(case$model, formulas[[case$model$mode]], data = d),
                          error = identity)
    expect_s3_class(condition, "error")
    expect_match(flat_message(condition), paste0("`", case$argument, "`"), fixed = TRUE,
                 info = case$argument)
    expect_match(flat_message(condition), case$why, fixed = TRUE, info = case$argument)
  }
})

test_that("a zero penalty and rectifier activations are accepted as what the network does", {
  skip_if_not_installed("parsnip")
  set.seed(1)
  fitted <- parsnip::fit(parsnip::set_args(network_model("regression"), penalty = 0,
                                           activation = "relu"), mpg ~ ., data = mtcars)
  set.seed(1)
  expect_identical(predict(fitted, mtcars)$.pred,
                   predict(tessarok(mpg ~ ., data = mtcars, hidden = 4, epochs = 20,
                                    learning_rate = 0.01, validation = 0), mtcars))
})

test_that("tunable() offers what the engine accepts, and nothing it refuses", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("tune")
  # mlp()'s main arguments, but for those fixed at what the network does (no weight decay,
  # rectifiers), then the engine arguments, which are tessarok()'s own.
  main <- setdiff(names(formals(parsnip::mlp)), c("mode", "engine", "penalty", "activation"))
  engine <- c("batch_size", "lr_schedule", "patience", "ema_decay", "ensemble")
  tunable <- tune::tunable(parsnip::set_engine(parsnip::mlp(), "tessarok"))
  expect_setequal(tunable$name[tunable$component_id == "main"], main)
  expect_setequal(tunable$name[tunable$component_id == "engine"], engine)
  expect_true(all(engine %in% names(formals(tessarok))))
  # poisson_reg() has only the penalty and the mixture as main arguments: all of the network's
  # are engine arguments, under their names in tessarok().
  tunable <- tune::tunable(parsnip::set_engine(parsnip::poisson_reg(), "tessarok"))
  expect_setequal(tunable$name,
                  c("hidden", "epochs", "dropout", "learning_rate", engine))
  expect_true(all(tunable$name %in% names(formals(tessarok))))
})

test_that("engine arguments are tunable with dials parameters whose values the fit accepts", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("dials")
  skip_if_not_installed("tune")
  model <- parsnip::set_engine(parsnip::mlp(hidden_units = tune::tune(), epochs = 5), "tessarok",
                               validation = 0.2, batch_size = tune::tune(),
                               lr_schedule = tune::tune(), patience = tune::tune(),
                               ema_decay = tune::tune())
  model <- parsnip::set_mode(model, "regression")
  tunable <- tune::tunable(model)
  expect_true(all(c("batch_size", "lr_schedule", "patience", "ema_decay") %in%
                    tunable$name[tunable$component_id == "engine"]))
  parameters <- tune::extract_parameter_set_dials(model)
  expect_setequal(parameters$id, c("hidden_units", "batch_size", "lr_schedule", "patience",
                                   "ema_decay"))
  expect_identical(parameters$object[[which(parameters$id == "lr_schedule")]]$values,
                   c("constant", "cosine", "step"))
  # Every corner of the default ranges is a valid fit.
  grid <- dials::grid_regular(parameters, levels = 2)
  d <- mtcars[rep(seq_len(nrow(mtcars)), 3), ]
  for (i in seq_len(nrow(grid))) {
    candidate <- tune::finalize_model(model, grid[i, ])
    expect_s3_class(suppressWarnings(parsnip::fit(candidate, mpg ~ ., data = d)), "model_fit")
  }
})
