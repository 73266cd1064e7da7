# The linear model of the blend may also read a step at each value of a predictor of few
# values, where its validation rows prefer that model.

test_that("the steps sit halfway between the groups of values, each group holding 20 rows", {
  column <- function(counts, values = seq_along(counts)) rep(values, counts)
  cases <- list(
    "every value full" = list(x = column(rep(20, 5)), thresholds = c(1.5, 2.5, 3.5, 4.5)),
    # Value 3's five rows join value 4 above them.
    "a rare middle value" = list(x = column(c(20, 20, 5, 20, 20)), thresholds = c(1.5, 2.5, 4.5)),
    # The last value's five rows join the group below them.
    "a rare last value" = list(x = column(c(20, 20, 20, 5)), thresholds = c(1.5, 2.5)),
    "unequal spacing" = list(x = column(rep(25, 3), c(-1, 0, 4)), thresholds = c(-0.5, 2)),
    # Two groups would be one step, which with the slope only bends the column.
    "two groups" = list(x = column(c(20, 10, 15)), thresholds = NULL),
    "an indicator" = list(x = column(c(30, 30)), thresholds = NULL),
    "eleven values" = list(x = column(rep(20, 11)), thresholds = NULL)
  )
  for (name in names(cases)) {
    x <- cbind(cases[[name]]$x)
    steps <- tessarok:::value_steps(x, 1L)
    expect_identical(steps$thresholds[[1]], cases[[name]]$thresholds, label = name)
  }
  # Only the columns asked about are stepped, each with its own thresholds.
  x <- cbind(column(rep(20, 4)), rnorm(80), column(rep(20, 4)) * 10)
  steps <- tessarok:::value_steps(x, c(2L, 3L))
  expect_identical(steps$columns, 3L)
  expect_identical(steps$thresholds, list(c(15, 25, 35)))
  expect_null(tessarok:::value_steps(x, 2L))
})

test_that("steps are taken while the stepped linear model has at most 100 coefficients", {
  steps_of <- function(n_steps) list(columns = 1L, thresholds = list(seq_len(n_steps)))
  cases <- list(
    # Nine scales of ten values: 1 + 9 + 56 coefficients.
    "a few graded columns" = list(family = "gaussian", outputs = 1L, columns = 9L, steps = 56L,
                                  affordable = TRUE),
    "at the limit" = list(family = "gaussian", outputs = 1L, columns = 9L, steps = 90L,
                          affordable = TRUE),
    "one past it" = list(family = "gaussian", outputs = 1L, columns = 9L, steps = 91L,
                         affordable = FALSE),
    "many columns of few values" = list(family = "binomial", outputs = 1L, columns = 85L,
                                        steps = 350L, affordable = FALSE),
    # Six classes' logits, the first class's being 0: 16 x 5, and 73 x 6.
    "few classes" = list(family = "multinomial", outputs = 6L, columns = 13L, steps = 2L,
                         affordable = TRUE),
    "seven classes" = list(family = "multinomial", outputs = 7L, columns = 42L, steps = 30L,
                           affordable = FALSE),
    # Ten intervals share the slopes: 30 + 20 slopes and ten intercepts.
    "interval hazards" = list(family = "discrete_survival", outputs = 10L, columns = 30L,
                              steps = 20L, affordable = TRUE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    affordable <- tessarok:::steps_affordable(steps_of(case$steps), case$columns,
                                              tessarok:::family_of(case$family), case$outputs)
    expect_identical(affordable, case$affordable, label = name)
  }
})

test_that("the stepped linear link is the intercept, the slopes and a coefficient per step", {
  x <- cbind(a = c(1, 2, 3, 2.5), b = c(0, 1, 0, 1))
  steps <- list(columns = 1L, thresholds = list(c(1.5, 2.75)))
  coefficients <- matrix(c(0.5, 2, -1, 10, 100))
  # Rows 2 and 4 pass the first step, row 3 both.
  expected <- 0.5 + 2 * x[, "a"] - x[, "b"] + c(0, 10, 110, 10)
  expect_equal(tessarok:::linear_link(coefficients, x, NULL, steps)[, 1], expected)
  expect_equal(tessarok:::linear_link(coefficients[1:3, , drop = FALSE], x, NULL)[, 1],
               0.5 + 2 * x[, "a"] - x[, "b"])
})

test_that("the blend takes the stepped model only where it has less pooled loss", {
  candidate <- function(plain, stepped, training_gain = 1, null = 5) {
    # Squared errors against y = 0 on one row, the blend's link at each share given, and the
    # link of the model without predictors.
    shares <- tessarok:::linear_shares
    target <- list(family = "gaussian", n_outputs = 1L)
    links <- function(linear) {
      if (!is.null(linear)) lapply(shares, function(s) matrix(linear * (1 - s) + 0.5 * s))
    }
    list(target = target, links = links(plain), stepped_links = links(stepped),
         null_links = list(matrix(null)), y = matrix(0), weight = 1,
         training_gain = training_gain)
  }
  cases <- list(
    # The stepped model at 0.1 beats every blend of the plain one at 1.
    "stepped better" = list(plain = 1, stepped = 0.1, share = 0, stepped_chosen = TRUE),
    "stepped worse" = list(plain = 0.2, stepped = 1, share = 0, stepped_chosen = FALSE),
    # Both models are worse than the network: the network alone, with no stepped model.
    "network alone" = list(plain = 2, stepped = 3, share = 1, stepped_chosen = FALSE),
    "a tie" = list(plain = 0.3, stepped = 0.3, share = 0, stepped_chosen = FALSE),
    "no stepped model" = list(plain = 1, stepped = NULL, share = 1, stepped_chosen = FALSE),
    # Networks that fit their training rows worse than the model without predictors leave the
    # linear model alone, the stepped one where it is the better of the two.
    "networks learnt nothing" = list(plain = 2, stepped = 3, gain = -0.1, share = 0,
                                     stepped_chosen = FALSE),
    "learnt nothing, steps" = list(plain = 3, stepped = 2, gain = 0, share = 0,
                                   stepped_chosen = TRUE),
    # ... but not where both are far worse than the model without predictors: that model stands.
    "learnt nothing, both worse than none" = list(plain = 2, stepped = 3, gain = 0, null = 1,
                                                  share = 0, stepped_chosen = FALSE, without = TRUE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    chosen <- tessarok:::choose_blend(list(candidate(case$plain, case$stepped, case$gain %||% 1,
                                                     case$null %||% 5)))
    expect_identical(chosen, list(share = case$share, stepped = case$stepped_chosen,
                                  without_predictors = case$without %||% FALSE),
                     label = name)
  }
})

test_that("a default fit follows a grade that acts through one value, and keeps its steps", {
  set.seed(11)
  n <- 420
  d <- data.frame(grade = sample(1:7, n, replace = TRUE), x = rnorm(n))
  d$y <- 2 * (d$grade == 4) + 0.5 * d$x + rnorm(n, sd = 0.5)
  set.seed(12)
  fit <- tessarok(y ~ grade + x, data = d, progress = FALSE)
  expect_length(fit$members, 10L)
  blends <- lapply(fit$members, `[[`, "linear")
  expect_true(all(vapply(blends, function(b) b$share < 1 && !is.null(b$steps), logical(1))))
  # One set of steps, at the grade's standardised midpoints.
  grade <- (1.5:6.5 - mean(d$grade)) / sd(d$grade)
  expect_equal(blends[[1]]$steps$thresholds[[1]], grade, tolerance = 1e-12)
  expect_match(capture.output(print(fit)), "its linear model steps at the values of `grade`$",
               all = FALSE)
  new_rows <- data.frame(grade = c(3, 4, 5), x = 0)
  predicted <- predict(fit, new_rows)
  expect_gt(predicted[2] - mean(predicted[c(1, 3)]), 1.5)
  path <- tempfile(fileext = ".rds")
  saveRDS(fit, path)
  expect_identical(predict(readRDS(path), new_rows), predicted)
  # Steps that do not fit the coefficients are a damaged fit.
  damaged <- fit
  damaged$members[[2]]$linear$steps$thresholds[[1]] <- grade[-1]
  error <- expect_error(predict(damaged, new_rows), class = "tessarok_invalid_fit")
  expect_match(flat_message(error), "members[[2]]$linear", fixed = TRUE)
  # Beside fifteen more columns of seven values, the steps would make 114 coefficients: the
  # linear model reads the columns alone.
  noise <- as.data.frame(matrix(sample(1:7, 15 * n, replace = TRUE), n))
  set.seed(12)
  wide <- tessarok(y ~ ., data = cbind(d, noise), progress = FALSE)
  wide_blends <- lapply(wide$members, `[[`, "linear")
  expect_true(all(vapply(wide_blends, function(b) b$share < 1 && is.null(b$steps), logical(1))))
})
