# The parsnip engine: parsnip's mlp() arguments reach tessarok() under their own names, and
# predictions come back in parsnip's shape.

test_that("mlp() with the tessarok engine fits and predicts like tessarok()", {
  skip_if_not_installed("parsnip")
  network_model <- parsnip::mlp(hidden_units = 5, epochs = 30, learn_rate = 0.02, dropout = 0.1)
  regression <- parsnip::set_mode(parsnip::set_engine(network_model, "tessarok", validation = 0),
                                  "regression")
  set.seed(1)
  fitted <- parsnip::fit(regression, mpg ~ ., data = mtcars)
  set.seed(1)
  direct <- tessarok(mtcars[-1], mtcars$mpg, hidden = 5, epochs = 30, learning_rate = 0.02,
                     dropout = 0.1, validation = 0)
  expect_equal(predict(fitted, mtcars)$.pred, predict(direct, mtcars))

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
  script <- 'library(parsnip); library(tessarok); cat("tessarok" %in% get_from_env("mlp")$engine)'
  output <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(script)),
                    stdout = TRUE, stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(utils::tail(output, 1), "TRUE")
})
