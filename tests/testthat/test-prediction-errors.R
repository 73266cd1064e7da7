# Malformed model lists and arguments end in an R error with a clear message; none crashes R,
# reads past a list or changes the caller's objects.

valid_case <- function() {
  set.seed(21)
  list(model = random_model(p = 3, hidden = c(4, 2), k = 2, residual = TRUE, gates = TRUE,
                            group_levels = 3L),
       x = matrix(round(rnorm(30), 2), 10, 3),
       options = list(output_code = 2L, residual = TRUE, gates = TRUE, batch_norm = TRUE),
       offset = no_matrix(),
       group_index = list(c(0L, 1L, 2L, -1L, 0L, 1L, 2L, 0L, 1L, 2L)))
}

per_hidden_layer_fields <- names(which(tessarok:::model_fields == "per_hidden_layer"))

call_predict <- function(case) {
  tessarok:::predict_native(case$model, case$x, case$options, case$offset, case$group_index)
}

test_that("the valid fixture predicts", {
  expect_identical(dim(call_predict(valid_case())), c(10L, 2L))
})

test_that("each malformed model or argument is an error naming what is wrong", {
  breakages <- list(
    "biases shorter than weights" = list(
      function(c) { c$model$biases <- c$model$biases[1:2]; c }, "'biases' has 2 elements"),
    "beta shorter than gamma" = list(
      function(c) { c$model$beta <- c$model$beta[1]; c }, "'beta' has 1 elements"),
    "gate biases shorter than gamma" = list(
      function(c) { c$model$gate_biases <- list(); c }, "subscript out of bounds.*'gate_biases'"),
    "group index list shorter than group tables" = list(
      function(c) { c$group_index <- list(); c }, "'group_index' has 0 elements"),
    "weight matrix without dimensions" = list(
      function(c) { c$model$weights[[2]] <- as.numeric(c$model$weights[[2]]); c }, "Not a matrix"),
    "gate matrix without dimensions" = list(
      function(c) { c$model$gate_weights[[1]] <- 1:16; c }, "Not a matrix"),
    "character weight matrix" = list(
      function(c) { c$model$weights[[1]][] <- "a"; c }, "compatible|numeric"),
    "weights of the wrong shape" = list(
      function(c) { c$model$weights[[2]] <- matrix(1, 3, 2); c }, "incompatible matrix dimensions"),
    "bias of the wrong length" = list(
      function(c) { c$model$biases[[1]] <- col_matrix(1:3); c }, "incompatible|size"),
    "design of the wrong width" = list(
      function(c) { c$x <- cbind(c$x, 1); c }, "incompatible matrix dimensions"),
    "offset of the wrong shape" = list(
      function(c) { c$offset <- matrix(0, 10, 3); c }, "addition"),
    "group level beyond its table" = list(
      function(c) { c$group_index[[1]][4] <- 3L; c }, "index out of bounds"),
    "group index longer than the rows" = list(
      function(c) { c$group_index[[1]] <- c(c$group_index[[1]], 0L); c }, "index out of bounds"),
    "group table with the wrong number of columns" = list(
      function(c) { c$model$group_weights[[1]] <- matrix(1, 3, 5); c }, "5 columns but the network has 2 outputs"),
    "normalisation lists shorter than the hidden layers" = list(
      function(c) { for (f in per_hidden_layer_fields) c$model[[f]] <- c$model[[f]][1]
                    c }, "'gamma' has 1 entries but batch normalisation needs 2"),
    "identity skip between layers of different widths" = list(
      function(c) { c$model$residual_weights[[1]] <- no_matrix(); c }, "addition"),
    "empty weights list" = list(
      function(c) { c$model$weights <- list(); c }, "'weights' must hold at least one layer")
  )
  for (what in names(breakages)) {
    case <- breakages[[what]][[1]](valid_case())
    before <- unserialize(serialize(case, NULL))
    expect_error(call_predict(case), breakages[[what]][[2]], info = what)
    expect_identical(case, before, label = paste("arguments after", what))
  }
})

# The 24 arguments of the valid fixture in call order, as a direct caller of the routine gives them.
predict_arguments <- function(case = valid_case()) {
  tessarok:::predict_arguments(case$model, case$x, case$options, case$offset, case$group_index)
}

call_predict_routine <- function(a) {
  do.call(.Call, c(list(tessarok:::`_tessarok_tessarok_predict_cpp`), a))
}

test_that("scalar options of the wrong type or length are conversion errors", {
  args <- predict_arguments()
  run <- call_predict_routine
  expect_identical(dim(run(args)), c(10L, 2L))
  bad <- list(list(16, c(2L, 2L)), list(17, c(TRUE, FALSE)), list(16, "two"), list(21, integer(0)),
              list(1, "x"), list(22, 1:3))
  for (b in bad) {
    broken <- args
    broken[b[[1]]] <- list(b[[2]])
    expect_error(run(broken), info = paste("argument", b[[1]]))
  }
})

test_that("a missing output code is refused rather than taken for softmax", {
  args <- predict_arguments()
  args[[16]] <- NA_integer_
  expect_error(call_predict_routine(args), "output_code must not be NA; give 0 (squared error)",
               fixed = TRUE)
})
