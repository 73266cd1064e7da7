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
