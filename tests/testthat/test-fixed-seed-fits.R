# The full result lists of small fixed-seed runs, one case per output code and option mix, must
# not change when training's data flow is reorganised for speed.

test_that("fixed-seed runs reproduce their recorded result lists", {
  recorded <- readRDS(test_path("fixtures", "fixed_seed_fits.rds"))
  cases <- fixed_seed_cases()
  expect_setequal(names(cases), names(recorded$results))
  same_platform <- identical(blas_platform(), recorded$platform) &&
    Sys.getenv("OPENBLAS_NUM_THREADS") == "1"
  for (name in names(cases)) {
    result <- run_fixed_seed_case(cases[[name]])
    if (same_platform) {
      expect_identical(result, recorded$results[[name]], label = name)
    } else {
      # Another processor or BLAS picks other kernels: only rounding may differ.
      expect_equal(result, recorded$results[[name]], tolerance = 1e-6, label = name)
    }
  }
})
