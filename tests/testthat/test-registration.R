test_that("loading registers exactly the two .Call routines with their argument counts", {
  routines <- getDLLRegisteredRoutines("tessarok")
  call_counts <- vapply(routines$.Call, function(r) r$numParameters, integer(1))
  expect_identical(call_counts[order(names(call_counts))],
                   c(`_tessarok_tessarok_predict_cpp` = 24L, `_tessarok_tessarok_train_cpp` = 32L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("a call with the wrong number of arguments is refused before native code runs", {
  predict_routine <- tessarok:::`_tessarok_tessarok_predict_cpp`
  train_routine <- tessarok:::`_tessarok_tessarok_train_cpp`
  expect_error(.Call(predict_routine, 1, 2), "Incorrect number of arguments \\(2\\), expecting 24")
  expect_error(do.call(.Call, c(list(train_routine), as.list(1:31))),
               "Incorrect number of arguments \\(31\\), expecting 32")
})

test_that("symbols outside the registration table cannot be called", {
  expect_error(.Call("tessarok_predict_cpp", PACKAGE = "tessarok"))
  expect_error(.Call("R_init_tessarok", PACKAGE = "tessarok"))
})

test_that("the prediction call gives each model list element where the routine reads it", {
  # The routine's arguments are fixed: the rows, elements 1 to 14 of the model list, the six
  # option values, the offset, element 15 (group_weights) and the rows' group index. Each
  # element here is its own name, so a misplaced one shows which.
  names <- tessarok:::model_list_names
  model <- as.list(setNames(names, names))
  options <- list(output_code = 2L, residual = TRUE, gates = FALSE, interaction = TRUE,
                  batch_norm = FALSE, projection_dim = 3)
  arguments <- tessarok:::predict_arguments(model, "x", options, "offset", "group_index")
  expect_identical(arguments, c(list("x"), as.list(names[1:14]),
                                list(2L, TRUE, FALSE, TRUE, FALSE, 3L, "offset", names[[15]],
                                     "group_index")))
})
