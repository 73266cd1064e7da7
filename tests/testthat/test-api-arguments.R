# The arguments of the fit are arguments of tessarok() and of each of its interfaces, so that
# args() and editors show them: with the defaults the fit really applies, and matched by their
# full names only.

test_that("every interface shows the same arguments of the fit as the generic", {
  namespace <- asNamespace("tessarok")
  shown <- formals(tessarok)
  fit_arguments <- setdiff(names(shown), c("x", "..."))
  expect_true(all(c("hidden", "epochs", "learning_rate", "weights", "progress") %in% fit_arguments))
  for (method in c("formula", "data.frame", "matrix", "recipe")) {
    interface <- formals(get(paste0("tessarok.", method), namespace))
    expect_identical(interface[fit_arguments], shown[fit_arguments], info = method)
  }
})

test_that("the defaults shown are the ones a fit applies when the arguments are left out", {
  shown <- formals(tessarok)
  # A default may refer to an earlier argument (dropout to hidden), as R evaluates them.
  arguments <- setdiff(names(shown), c("x", "..."))
  frame <- new.env()
  for (name in arguments) assign(name, eval(shown[[name]], frame), envir = frame)
  defaults <- mget(arguments, envir = frame)
  set.seed(3)
  implicit <- tessarok(Species ~ ., data = iris)
  set.seed(3)
  explicit <- do.call(tessarok, c(list(Species ~ ., data = iris), defaults))
  expect_identical(explicit$settings, implicit$settings)
  expect_identical(network_of(explicit)$network, network_of(implicit)$network)
})

test_that("a fit gives the native wrapper every argument, so none of its defaults applies", {
  # The wrapper's defaults serve direct calls from tests and benchmarks; a fit must not pick
  # one up silently (a default of tessarok() lives once, in fit_network()).
  native_arguments <- names(formals(tessarok:::train_native))
  given <- NULL
  record_given <- function(frame) {
    given <<- Filter(function(a) !eval(call("missing", as.name(a)), frame), native_arguments)
  }
  namespace <- asNamespace("tessarok")
  suppressMessages(trace("train_native", where = namespace, print = FALSE,
                         tracer = bquote(.(record_given)(environment()))))
  on.exit(suppressMessages(untrace("train_native", where = namespace)), add = TRUE)
  set.seed(1)
  tessarok(mpg ~ wt, data = mtcars, hidden = 2, epochs = 1, validation = 0)
  expect_setequal(given, native_arguments)
})

test_that("an abbreviated or misspelt argument of the fit is refused on every interface", {
  skip_if_not_installed("recipes")
  local_native_guard()
  x <- mtcars[c("wt", "hp")]
  calls <- list(
    quote(tessarok(mpg ~ wt + hp, data = mtcars, hid = 8)),
    quote(tessarok(x, mtcars$mpg, hid = 8)),
    quote(tessarok(as.matrix(x), mtcars$mpg, hid = 8)),
    quote(tessarok(recipes::recipe(mpg ~ wt + hp, data = mtcars), data = mtcars, hid = 8))
  )
  for (call in calls) {
    error <- expect_rejected(eval(call), "hid", info = deparse(call))
    expect_match(flat_message(error), "has no argument `hid`", fixed = TRUE)
  }
})

test_that("arguments of glm() and predict.glm() are refused by name before their values are read", {
  # Their values name columns of the data, or could not be evaluated at all.
  fit <- quick_fit(mpg ~ wt + hp, data = mtcars)
  x <- mtcars[c("wt", "hp")]
  local_native_guard()
  # Each call, the function and argument named, and what the message says to do instead.
  habits <- list(
    list(quote(tessarok(mpg ~ wt + hp, data = mtcars, subset = cyl > 4)), "tessarok", "subset",
         "data = subset(d, ...)"),
    list(quote(tessarok(x, mtcars$mpg, na.action = na.pass)), "tessarok", "na.action",
         "na.omit()"),
    list(quote(tessarok(mpg ~ wt, data = mtcars, control = glm.control(maxit = 5))), "tessarok",
         "control", "`epochs`"),
    list(quote(tessarok(mpg ~ wt, data = mtcars, ties = stop("evaluated"))), "tessarok", "ties",
         "?tessarok::tessarok"),
    list(quote(predict(fit, mtcars, se.fit = stop("evaluated"))), "predict", "se.fit",
         "ensemble_members(fit)"),
    list(quote(predict(fit, mtcars, interval = "confidence")), "predict", "interval",
         "ensemble_members(fit)")
  )
  for (habit in habits) {
    error <- expect_rejected(eval(habit[[1]]), habit[[3]], info = deparse(habit[[1]]))
    expect_match(flat_message(error), paste0("`", habit[[2]], "()` has no argument `",
                                             habit[[3]], "`"), fixed = TRUE)
    expect_match(flat_message(error), habit[[4]], fixed = TRUE, info = deparse(habit[[1]]))
  }
})

test_that("glm's family objects and functions fit the network their family's name fits", {
  x <- mtcars[c("wt", "hp")]
  # The response, the name, and the forms of glm() that must give the same fit as the name.
  cases <- list(
    list(y = factor(mtcars$am), name = "binomial",
         forms = list(binomial, binomial(), stats::binomial(link = "logit"))),
    list(y = mtcars$carb, name = "poisson", forms = list(poisson, poisson(link = "log"))),
    list(y = mtcars$mpg, name = "gaussian", forms = list(gaussian, gaussian()))
  )
  for (case in cases) {
    by_name <- quick_fit(x, case$y, family = case$name)
    expect_type(network_of(by_name)$network, "list")
    for (form in case$forms) {
      fit <- quick_fit(x, case$y, family = form)
      expect_identical(fit$family, case$name)
      expect_identical(network_of(fit)$network, network_of(by_name)$network, info = case$name)
    }
  }
  # The formula interface, and update(), which evaluates the call again.
  withCallingHandlers({
    fit <- tessarok(carb ~ wt + hp, data = mtcars, family = poisson, hidden = 2, epochs = 1,
                    validation = 0, ensemble = 1, progress = FALSE)
    expect_identical(fit$family, "poisson")
    expect_identical(update(fit, epochs = 2)$family, "poisson")
  }, tessarok_poor_fit = function(w) invokeRestart("muffleWarning"))
})

test_that("hidden = 0 fits a network without hidden layers, as integer(0) does", {
  x <- mtcars[c("wt", "hp")]
  none <- quick_fit(x, mtcars$mpg, hidden = integer(0))
  for (hidden in list(0, 0L, NULL)) {
    fit <- quick_fit(x, mtcars$mpg, hidden = hidden)
    expect_identical(fit$hidden, integer(0))
    # The default dropout follows: none without hidden layers, rather than an error.
    expect_identical(fit$dropout, numeric(0))
    expect_identical(network_of(fit)$network, network_of(none)$network, info = deparse(hidden))
  }
})

test_that("named data, formula, x, y and recipe work in any order, as glm() takes them", {
  skip_if_not_installed("recipes")
  cars <- mtcars[c("mpg", "wt", "hp")]
  f <- mpg ~ wt + hp
  recipe <- recipes::recipe(f, data = cars)
  fit_with <- function(call) {
    set.seed(1)
    suppressWarnings(eval(call))
  }
  forms <- list(
    formula = list(quote(tessarok(f, cars, hidden = 4L, epochs = 3L)),
                   quote(tessarok(data = cars, hidden = 4L, formula = f, epochs = 3L)),
                   quote(tessarok(epochs = 3L, formula = f, hidden = 4L, data = cars)),
                   quote(tessarok(data = cars, f, hidden = 4L, epochs = 3L))),
    xy = list(quote(tessarok(cars[-1], cars$mpg, hidden = 4L, epochs = 3L)),
              quote(tessarok(y = cars$mpg, hidden = 4L, x = cars[-1], epochs = 3L))),
    recipe = list(quote(tessarok(recipe, cars, hidden = 4L, epochs = 3L)),
                  quote(tessarok(data = cars, epochs = 3L, recipe = recipe, hidden = 4L)))
  )
  expected <- predict(fit_with(forms$formula[[1]]), cars)
  for (calls in forms) {
    for (call in calls) {
      fit <- fit_with(call)
      expect_equal(predict(fit, cars), expected, tolerance = 1e-12, info = deparse(call))
    }
  }
  # The call kept for update() runs again in its own order.
  named <- fit_with(forms$formula[[2]])
  set.seed(1)
  expect_identical(predict(suppressWarnings(update(named, epochs = 3L)), cars),
                   predict(named, cars))

  local_native_guard()
  expect_user_errors(fun = "tessarok", list(
    no_data = quote(tessarok(data = cars, hidden = 4L)),
    formula_and_recipe = quote(tessarok(data = cars, formula = f, recipe = recipe))
  ))
})
