# A recipe column with the role "offset" is the offset of the fit, as an offset() term is: at
# fit and at prediction, where it goes through the recipe's steps. A workflow, which passes its
# model only predictors and outcomes, refuses such a role instead of fitting without it.

claims_data <- function() {
  set.seed(5)
  d <- data.frame(x = runif(200), exposure = runif(200, 0.5, 3))
  d$y <- rpois(200, d$exposure * exp(1 + d$x))
  d
}

exposure_recipe <- function(d) {
  recipe <- recipes::update_role(recipes::recipe(y ~ x + exposure, data = d), exposure,
                                 new_role = "offset")
  # The log is a step of the recipe, so prediction must bake new exposures to use them.
  recipes::step_log(recipe, exposure)
}

fit_claims <- function(x, ...) {
  set.seed(1)
  suppressWarnings(tessarok(x, ..., family = "poisson", hidden = 4L, epochs = 20L,
                            learning_rate = 0.01, validation = 0, progress = FALSE))
}

test_that("a recipe's offset column is the offset at fit and at prediction", {
  skip_if_not_installed("recipes")
  d <- claims_data()
  recipe <- exposure_recipe(d)  # before the seed is set: a recipe step draws its id
  by_recipe <- fit_claims(recipe, data = d)
  by_formula <- fit_claims(y ~ x + offset(log(exposure)), data = d)
  expect_identical(by_recipe$ensemble$size, 10L)
  expect_equal(predict(by_recipe, d), predict(by_formula, d), tolerance = 1e-12)
  expect_equal(fitted(by_recipe), fitted(by_formula), tolerance = 1e-12)
  doubled <- transform(d, exposure = 2 * exposure)
  expect_equal(predict(by_recipe, doubled), 2 * predict(by_recipe, d))
  expect_match(summary(by_recipe)$options, "offset", fixed = TRUE)
})

test_that("a recipe's offset is read from new_data only, and given once", {
  skip_if_not_installed("recipes")
  d <- claims_data()
  recipe <- exposure_recipe(d)
  fit <- fit_claims(recipe, data = d)
  error <- expect_rejected(predict(fit, d, offset = log(d$exposure)), "offset")
  expect_match(flat_message(error), "exposure, the recipe's column with the role \"offset\"",
               fixed = TRUE)
  error <- expect_rejected(predict(fit, d["x"]), "new_data")
  expect_match(flat_message(error), "exposure", fixed = TRUE)
  with_gap <- transform(d[1:3, ], exposure = c(1, NA, 2))
  expect_match(flat_message(expect_rejected(predict(fit, with_gap), "new_data")), "Row 2")

  local_native_guard()
  lettered <- transform(d, exposure = letters[1 + seq_len(200) %% 3])
  text_role <- recipes::update_role(recipes::recipe(y ~ x + exposure, data = lettered),
                                    exposure, new_role = "offset")
  expect_user_errors(fun = "tessarok", list(
    named_twice = quote(tessarok(recipe, data = d, offset = "exposure")),
    not_numeric = quote(tessarok(text_role, data = lettered))
  ))
})

test_that("in a workflow an offset role is refused, and the engine's offset column fits", {
  skip_if_not_installed("recipes")
  skip_if_not_installed("workflows")
  skip_if_not_installed("parsnip")
  d <- claims_data()
  d$log_exposure <- log(d$exposure)
  counts <- function(...) {
    parsnip::set_engine(parsnip::poisson_reg(), "tessarok", hidden = 4L, epochs = 20L,
                        learning_rate = 0.01, validation = 0, ...)
  }
  flow <- function(recipe, model) {
    workflows::add_model(workflows::add_recipe(workflows::workflow(), recipe), model)
  }
  role <- recipes::update_role(recipes::recipe(y ~ x + log_exposure, data = d), log_exposure,
                               new_role = "offset")
  local({
    local_native_guard()
    expect_snapshot(parsnip::fit(flow(role, counts()), d), error = TRUE)
  })

  # The route that works: the column stays a predictor of the recipe and the engine argument
  # names it, which takes it out of the predictors.
  kept <- recipes::recipe(y ~ x + log_exposure, data = d)
  set.seed(1)
  fitted <- suppressWarnings(parsnip::fit(flow(kept, counts(offset = "log_exposure")), d))
  expect_identical(names(workflows::extract_fit_engine(fitted)$scaling$center), "x")
  by_recipe <- fit_claims(role, data = d)
  expect_equal(predict(fitted, d)$.pred, predict(by_recipe, d), tolerance = 1e-12)
  doubled <- transform(d, log_exposure = log_exposure + log(2))
  expect_equal(predict(fitted, doubled)$.pred, 2 * predict(fitted, d)$.pred)
})
