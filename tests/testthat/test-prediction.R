# Prediction from a stored model list through the registered routine.

predict_case <- function(model, x, options, offset = no_matrix(), group_index = list()) {
  tessarok:::predict_native(model, x, options, offset = offset, group_index = group_index)
}

test_that("a one-layer model predicts hand-computed values for every output code", {
  model <- random_model(p = 2, hidden = integer(0), k = 2)
  model$weights[[1]] <- matrix(c(1, 0, 2, -1), 2, 2)   # columns (1, 0) and (2, -1)
  model$biases[[1]] <- col_matrix(c(0.5, -1))
  x <- matrix(c(1, 3, 2, 0), 2, 2)                      # rows (1, 2) and (3, 0)
  z <- matrix(c(1.5, 3.5, -1, 5), 2, 2)                 # x %*% W + b, by hand
  softmax <- function(r) exp(r) / sum(exp(r))
  expected <- list(
    "0" = z,
    "1" = 1 / (1 + exp(-z)),
    "3" = z,
    "4" = exp(z),
    "2" = rbind(softmax(z[1, ]), softmax(z[2, ])),
    "7" = rbind(softmax(z[1, ]), softmax(z[2, ]))
  )
  for (code in names(expected)) {
    got <- predict_case(model, x, list(output_code = as.integer(code)))
    expect_equal(got, expected[[code]], tolerance = 1e-14, info = paste("output code", code))
  }
})

test_that("predictions match the reference pass for every combination of options", {
  cases <- expand.grid(output_code = c(0L, 1L, 2L, 4L), batch_norm = c(FALSE, TRUE),
                       gates = c(FALSE, TRUE), residual = c(FALSE, TRUE),
                       interaction = c(FALSE, TRUE), projection_dim = c(0L, 3L))
  set.seed(11)
  x <- matrix(round(rnorm(6 * 4), 2), 6, 4)
  for (i in seq_len(nrow(cases))) {
    opt <- as.list(cases[i, ])
    # hidden widths 3, 3, 2: equal widths give an identity skip, the last layer a projected one
    model <- random_model(p = 4, hidden = c(3, 3, 2), k = 3, residual = opt$residual,
                          gates = opt$gates, interaction = opt$interaction,
                          projection_dim = opt$projection_dim)
    expect_equal(predict_case(model, x, opt), reference_predict(model, x, opt),
                 tolerance = 1e-12, info = paste(names(opt), unlist(opt), collapse = " "))
  }
})

test_that("batch normalisation with unit running statistics scales by 1/sqrt(1 + 1e-5)", {
  model <- random_model(p = 1, hidden = 1, k = 1)
  model$weights <- list(matrix(1), matrix(1))
  model$biases <- list(col_matrix(0), col_matrix(0))
  model$gamma[[1]] <- col_matrix(1); model$beta[[1]] <- col_matrix(0)
  model$running_mean[[1]] <- col_matrix(0); model$running_var[[1]] <- col_matrix(1)
  got <- predict_case(model, matrix(2), list(output_code = 0L, batch_norm = TRUE))
  expect_identical(got, matrix(2 / sqrt(1 + 1e-5)))
})

test_that("offset and group terms are added before the output activation", {
  set.seed(3)
  model <- random_model(p = 2, hidden = 3, k = 2, group_levels = c(3L, 2L))
  x <- matrix(round(rnorm(10), 2), 5, 2)
  offset <- matrix(seq(-1, 1, length.out = 10), 5, 2)
  # factor 1: a negative level and NA add nothing; factor 2: a short vector leaves the
  # remaining rows without a term
  groups <- list(c(0L, 2L, -1L, NA, 1L), c(1L, 0L))
  for (code in c(0L, 1L, 2L, 4L)) {
    opt <- list(output_code = code)
    expect_equal(predict_case(model, x, opt, offset, groups),
                 reference_predict(model, x, opt, offset, groups), tolerance = 1e-12)
  }
  no_terms <- predict_case(model, x, list(output_code = 0L),
                           group_index = list(integer(0), integer(0)))
  only_level_one <- predict_case(model, x[1, , drop = FALSE], list(output_code = 0L),
                                 group_index = list(0L, integer(0)))
  expect_equal(only_level_one, no_terms[1, , drop = FALSE] + model$group_weights[[1]][1, ],
               tolerance = 1e-14)
})

test_that("options that are off ignore whatever their fields hold", {
  set.seed(5)
  model <- random_model(p = 2, hidden = 2, k = 1, interaction = TRUE, projection_dim = 2L)
  x <- matrix(round(rnorm(8), 2), 4, 2)
  plain <- predict_case(model, x, list(output_code = 0L))
  model$proj_weights <- matrix("not used", 1, 1)
  expect_error(predict_case(model, x, list(output_code = 0L)))  # still converted, so still read
  model$proj_weights <- matrix(99, 7, 7)
  model$proj_biases <- col_matrix(1:5)
  expect_identical(predict_case(model, x, list(output_code = 0L, projection_dim = 0L)), plain)
  expect_identical(predict_case(model, x, list(output_code = 0L, projection_dim = -3L)), plain)
})

test_that("zero rows give a 0 x K result", {
  model <- random_model(p = 3, hidden = 2, k = 4)
  got <- predict_case(model, matrix(numeric(0), 0, 3), list(output_code = 2L))
  expect_identical(dim(got), c(0L, 4L))
})

test_that("integer design matrices are read as doubles", {
  set.seed(8)
  model <- random_model(p = 2, hidden = 2, k = 1)
  xi <- matrix(1:6, 3, 2)
  expect_identical(predict_case(model, xi, list(output_code = 0L)),
                   predict_case(model, xi + 0, list(output_code = 0L)))
})

test_that("many rows are predicted in blocks that agree bit for bit with a pass over each block", {
  # Rows are predicted a block at a time, the last block taking the remainder. Predicting the rows
  # of each block on their own is a single pass, so the two must agree exactly, terms included.
  set.seed(12)
  model <- random_model(p = 3, hidden = c(5, 5), k = 2, residual = TRUE, gates = TRUE,
                        group_levels = 3L)
  block <- tessarok:::prediction_block_rows
  n <- 2L * block + 77L
  x <- matrix(rnorm(n * 3), n, 3)
  offset <- matrix(rnorm(n * 2, sd = 0.1), n, 2)
  groups <- list(sample(-1:2, n - 10L, replace = TRUE))  # the last 10 rows get no term
  opt <- list(output_code = 2L, residual = TRUE, gates = TRUE)
  all_rows <- predict_case(model, x, opt, offset, groups)
  first <- seq_len(block)
  rest <- setdiff(seq_len(n), first)
  expect_identical(all_rows[first, ], predict_case(model, x[first, ], opt, offset[first, ],
                                                   list(groups[[1]][first])))
  rest_groups <- list(groups[[1]][intersect(rest, seq_len(n - 10L))])
  expect_identical(all_rows[rest, ], predict_case(model, x[rest, ], opt, offset[rest, ],
                                                  rest_groups))
})
