library(testthat)
library(tessarok)

test_check("tessarok")
