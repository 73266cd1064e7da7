# Model-agnostic explainers work on a fit without a prediction function written for it: DALEX
# through the methods tessarok registers for it, vip through predict() with `newdata`.

test_that("DALEX explainers predict on the scale their default losses expect", {
  skip_if_not_installed("DALEX")
  pima <- MASS::Pima.tr
  cases <- list(
    regression = list(fit = quick_fit(mpg ~ ., data = mtcars), data = mtcars[-1],
                      y = mtcars$mpg, expected = function(fit, d) predict(fit, d)),
    classification = list(fit = quick_fit(type ~ ., data = pima), data = pima[-8],
                          y = as.numeric(pima$type == "Yes"),
                          expected = function(fit, d) predict(fit, d, type = "prob")$Yes),
    multiclass = list(fit = quick_fit(Species ~ ., data = iris), data = iris[-5], y = iris$Species,
                      expected = function(fit, d) as.matrix(predict(fit, d, type = "prob")))
  )
  for (kind in names(cases)) {
    case <- cases[[kind]]
    explainer <- DALEX::explain(case$fit, data = case$data, y = case$y, label = "tessarok",
                                verbose = FALSE)
    expect_identical(explainer$model_info$type, kind)
    expect_identical(explainer$y_hat, case$expected(case$fit, case$data), info = kind)
    set.seed(1)
    importance <- DALEX::model_parts(explainer, B = 1, N = NULL)
    expect_setequal(setdiff(importance$variable, c("_full_model_", "_baseline_")),
                    names(case$data))
    expect_true(all(is.finite(importance$dropout_loss)), info = kind)
  }
  pbc <- pbc_complete()
  cox <- quick_fit(survival::Surv(time, dead) ~ age + bili, data = pbc)
  explainer <- DALEX::explain(cox, data = pbc[c("age", "bili")], verbose = FALSE)
  expect_error(predict(explainer, pbc[1:3, ]), "no default prediction for a cox fit",
               fixed = TRUE)
})

test_that("vip's permutation importance takes predict() as its prediction wrapper", {
  skip_if_not_installed("vip")
  set.seed(1)
  signal <- data.frame(x1 = runif(300), x2 = runif(300), noise = runif(300))
  signal$y <- 10 * signal$x1 + 2 * signal$x2 + rnorm(300, sd = 0.1)
  fit <- tessarok(y ~ ., data = signal, hidden = 16L, epochs = 200L, learning_rate = 0.01)
  set.seed(2)
  importance <- vip::vi_permute(fit, train = signal, target = "y", metric = "rmse",
                                pred_wrapper = predict, nsim = 3)
  ranked <- importance$Variable[order(importance$Importance, decreasing = TRUE)]
  expect_identical(ranked, c("x1", "x2", "noise"))
})
