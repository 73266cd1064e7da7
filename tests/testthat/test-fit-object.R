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
    network = function(f) { f$members[[2]]$network$gamma <- NULL; f },
    options = function(f) { f$options$output_code <- 7L; f },
    family = function(f) { f$family <- "gamma"; f },
    hidden = function(f) { f$dropout <- c(f$dropout, 0.1); f },
    n_inputs = function(f) { f$n_inputs <- f$n_inputs + 1L; f },
    n_outputs = function(f) { f$n_outputs <- f$n_outputs + 1L; f },
    settings = function(f) { f$settings$batch_size <- NULL; f },
    history = function(f) { f$members[[1]]$history <- f$members[[1]]$history[-1L, ]; f },
    best_epoch = function(f) { f$members[[3]]$best_epoch <- f$members[[3]]$epochs_run + 1L; f },
    validation_rows = function(f) {
      f$members[[1]]$validation_rows <- c(f$members[[1]]$validation_rows, 10^6)
      f
    },
    ensemble = function(f) { f$ensemble$size <- 2L; f },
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
  expect_true(all(tessarok:::family_output_code %in% tessarok:::output_codes))
  expect_setequal(names(tessarok:::family_output_code), tessarok:::families)
})
