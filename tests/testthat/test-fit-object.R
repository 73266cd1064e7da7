# The fit object is built by one constructor that checks its fields; a fault in the layers that
# feed it surfaces there, naming the field, instead of later in predict() or print().

constructor_fields <- function(fit) {
  unclass(fit)[names(formals(tessarok:::new_tessarok_fit))]
}

test_that("the constructor rebuilds a fit from its own fields", {
  set.seed(3)
  fit <- withCallingHandlers(
    tessarok(mpg ~ wt + hp, data = mtcars, hidden = 4, epochs = 3, validation = 0.2),
    tessarok_poor_fit = function(w) invokeRestart("muffleWarning")
  )
  rebuilt <- do.call(tessarok:::new_tessarok_fit, constructor_fields(fit))
  expect_s3_class(rebuilt, "tessarok")
  expect_identical(unclass(rebuilt), unclass(fit)[names(unclass(rebuilt))])
})

test_that("a fit with a broken field is refused, naming the field", {
  set.seed(3)
  fit <- tessarok(survival::Surv(time, status) ~ age + ph.ecog,
                  data = na.omit(survival::lung[c("time", "status", "age", "ph.ecog")]),
                  family = "discrete_survival", hidden = 4, epochs = 3, validation = 0.2)
  fields <- constructor_fields(fit)
  breaks <- list(
    members = function(f) { f$members <- list(); f },
    "members[[2]]$network" = function(f) { f$members[[2]]$network$gamma <- NULL; f },
    options = function(f) { f$options$output_code <- 7L; f },
    family = function(f) { f$family <- "gamma"; f },
    hidden = function(f) { f$dropout <- c(f$dropout, 0.1); f },
    n_inputs = function(f) { f$n_inputs <- f$n_inputs + 1L; f },
    n_outputs = function(f) { f$n_outputs <- f$n_outputs + 1L; f },
    settings = function(f) { f$settings$batch_size <- NULL; f },
    "members[[1]]$history" = function(f) {
      f$members[[1]]$history <- f$members[[1]]$history[-1L, ]
      f
    },
    "members[[3]]$best_epoch" = function(f) {
      f$members[[3]]$best_epoch <- f$members[[3]]$epochs_run + 1L
      f
    },
    "members[[1]]$validation_rows" = function(f) {
      f$members[[1]]$validation_rows <- c(f$members[[1]]$validation_rows, 10^6)
      f
    },
    ensemble = function(f) { f$ensemble$size <- 2L; f },
    "members[[2]]$linear" = function(f) { f$members[[2]]$linear <- list(share = 1.5); f },
    "members[[3]]$linear" = function(f) {
      f$members[[3]]$linear <- list(share = 0.5, coefficients = matrix(0, f$n_inputs, 1L))
      f
    },
    groups = function(f) { f$groups <- list(); f },
    offset = function(f) { f$offset$supplied <- NULL; f },
    time_grid = function(f) { f$time_grid <- numeric(0); f }
  )
  for (field in names(breaks)) {
    error <- expect_error(do.call(tessarok:::new_tessarok_fit, breaks[[field]](fields)),
                          class = "tessarok_invalid_fit", info = field)
    expect_match(conditionMessage(error), paste0("fit's ", field, " must"), fixed = TRUE,
                 info = field)
  }
})

test_that("the named native modes agree with the choices users are offered", {
  # The tuning parameter offers the schedules training knows by name, and every family maps to
  # an output code of the native routines.
  expect_identical(eval(formals(lr_schedule)$values), tessarok:::lr_schedules)
  family_table <- tessarok:::family_table
  expect_true(all(vapply(family_table, `[[`, integer(1), "output_code") %in%
                    tessarok:::output_codes))
  expect_identical(vapply(family_table, `[[`, character(1), "name"), tessarok:::families,
                   ignore_attr = TRUE)
})

# A fit is a plain list that can be altered after it was made; each damage below once gave
# values of no meaning (a matrix recycled from members of different widths, numeric(0), a
# factor of no levels) or an error from deep inside, instead of an error naming the field.
tampered_fits <- function() {
  set.seed(4)
  iris_fit <- withCallingHandlers(
    tessarok(Species ~ ., data = iris, hidden = 4, epochs = 3),
    tessarok_poor_fit = function(w) invokeRestart("muffleWarning")
  )
  chicks <- as.data.frame(ChickWeight)
  grouped <- quick_fit(weight ~ Time, data = chicks, groups = "Chick", ensemble = 2L)
  damage <- function(what, fit, field, rows = iris[c(1, 51, 101), ]) {
    list(what = what, fit = fit, field = field, rows = rows)
  }
  narrower <- iris_fit
  network <- narrower$members[[2]]$network
  network$weights[[2]] <- network$weights[[2]][, 1:2]
  network$biases[[2]] <- network$biases[[2]][1:2, , drop = FALSE]
  narrower$members[[2]]$network <- network
  other_columns <- iris_fit
  first_weights <- other_columns$members[[3]]$network$weights[[1]]
  other_columns$members[[3]]$network$weights[[1]] <- first_weights[-1, ]
  other_rows <- iris_fit
  other_rows$members[[1]]$fitted_values <- other_rows$members[[1]]$fitted_values[-1, ]
  no_network <- iris_fit
  no_network$members[[2]] <- 1
  lost_table <- grouped
  lost_table$members[[2]]$network$group_weights <- list()
  # A range of one class's output only would be recycled over the others.
  short_range <- iris_fit
  range <- short_range$members[[1]]$network_range
  short_range$members[[1]]$network_range <- range[, 1, drop = FALSE]
  # A Poisson blend's linear model keeps its range too; least and greatest swapped, it would
  # hold every new row at one bound.
  counts_fit <- suppressWarnings(tessarok(count ~ spray, data = InsectSprays, family = "poisson",
                                          hidden = 4, epochs = 3))
  swapped_range <- counts_fit
  swapped_range$members[[1]]$linear$range <- counts_fit$members[[1]]$linear$range[2:1, ,
                                                                                  drop = FALSE]
  list(
    damage("members of different output widths", narrower, "members[[2]]$network"),
    damage("no members", `$<-`(iris_fit, "members", list()), "members"),
    damage("a classifier without its levels", `$<-`(iris_fit, "outcome", list()), "outcome"),
    damage("fewer members than the ensemble size", `$<-`(iris_fit, "members", iris_fit$members[-3]),
           "ensemble"),
    damage("an output width other than the outcome's", `$<-`(iris_fit, "n_outputs", 2L),
           "n_outputs"),
    damage("a member that is no network", no_network, "members[[2]]"),
    damage("a member reading other columns", other_columns, "members[[3]]$network"),
    damage("fitted values of other rows", other_rows, "members[[1]]$fitted_values"),
    damage("an unknown family", `$<-`(iris_fit, "family", "ordinal"), "family"),
    damage("a lost table of group terms", lost_table, "members[[2]]$network", chicks[1:3, ]),
    damage("an output range of one class", short_range, "members[[1]]$network_range"),
    damage("a linear model's range swapped", swapped_range, "members[[1]]$linear",
           InsectSprays[1:3, ])
  )
}

test_that("predict(), fitted() and residuals() refuse a damaged fit, naming the field", {
  for (case in tampered_fits()) {
    calls <- list(predict = function() predict(case$fit, case$rows),
                  fitted = function() fitted(case$fit),
                  residuals = function() residuals(case$fit, type = "response"))
    for (method in names(calls)) {
      info <- paste(case$what, method)
      error <- expect_error(calls[[method]](), class = "tessarok_invalid_fit", info = info)
      expect_match(flat_message(error),
                   paste0("`object` is a damaged fit: its ", case$field, " must"),
                   fixed = TRUE, info = info)
      expect_identical(rlang::call_name(error$call), method, info = info)
    }
  }
})

test_that("the errors about damaged fits say what the field must be", {
  for (case in tampered_fits()[1:3]) {
    fit <- case$fit
    expect_snapshot(predict(fit, iris[1:2, ]), error = TRUE)
  }
})
