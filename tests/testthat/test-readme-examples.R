# Every R example of README.md runs as written: a README whose code no longer works is a fault
# like any other. Each section runs in a fresh R process, its blocks in order, as a reader
# would paste them. Blocks marked as needing other machines are left out, and so is a block
# naming a package that is not installed (with the blocks after it, which may build on it).

test_that("the README's R examples are read by section, with marked blocks and named packages", {
  markdown <- c(
    "# Title", "```sh", "make test", "```",
    "## First", "```r", "a <- 1", "```", "Some text.",
    "```r", "x <- DALEX::explain(a)  # unlike nothere::f()", "library(vip)", "```",
    "### Under the first", "```r", "# Not run by the tests: a cluster.",
    "future::plan(future::cluster)", "```",
    "## Second", "```r", "b <- 2", "```"
  )
  examples <- readme_examples(markdown)
  expect_identical(vapply(examples, `[[`, "", "section"), c("First", "First", "First", "Second"))
  expect_identical(lapply(examples, `[[`, "code"),
                   list("a <- 1",
                        c("x <- DALEX::explain(a)  # unlike nothere::f()", "library(vip)"),
                        c("# Not run by the tests: a cluster.", "future::plan(future::cluster)"),
                        "b <- 2"))
  expect_identical(vapply(examples, `[[`, NA, "not_run"), c(FALSE, FALSE, TRUE, FALSE))
  expect_identical(lapply(examples, `[[`, "packages"),
                   list(character(0), c("DALEX", "vip"), "future", character(0)))
  expect_identical(missing_packages(c("stats", "not.a.package.anywhere")), "not.a.package.anywhere")
})

test_that("README blocks share one session, print their values, and a failure names its block", {
  blocks <- list("x <- 1", c("y <- x + 41", "y", "stop('the example broke at ', y)"), "z <- 3")
  run <- run_readme_blocks(blocks)
  expect_false(run$status == 0L)
  expect_identical(run$block, 2L)
  expect_match(run$output, "[1] 42", fixed = TRUE)
  report <- failed_block_report("Demo", blocks, run)
  expect_match(report, "README section 'Demo': block 2 of the 3 run failed", fixed = TRUE)
  expect_match(report, "stop('the example broke at ', y)", fixed = TRUE)
  expect_match(report, "the example broke at 42", fixed = TRUE)

  run$output <- paste0("Traceback:\n1: f(", strrep("0, ", 1000), "0)\nError: boom")
  long <- strsplit(failed_block_report("Demo", blocks, run), "\n", fixed = TRUE)[[1L]]
  expect_lte(max(nchar(long)), 310L)
  expect_true("Error: boom" %in% long)
})

readme <- readme_file()
examples <- if (is.null(readme)) list() else readme_examples(readLines(readme))

test_that("the README has R examples for the tests to run", {
  skip_if(is.null(readme), "README.md is not here: the tests run from a built package, which leaves it out")
  expect_gt(sum(!vapply(examples, `[[`, NA, "not_run")), 0L)
})

test_that("the README blocks that are not run are at least valid R", {
  skip_if(is.null(readme), "README.md is not here")
  for (block in Filter(function(b) b$not_run, examples)) {
    expect_no_error(parse(text = block$code, keep.source = FALSE))
  }
})

for (section in unique(vapply(examples, `[[`, "", "section"))) {
  blocks <- Filter(function(b) b$section == section && !b$not_run, examples)
  missing <- lapply(blocks, function(b) missing_packages(b$packages))
  first_lacking <- Position(function(m) length(m) > 0L, missing)
  runnable <- if (is.na(first_lacking)) blocks else blocks[seq_len(first_lacking - 1L)]

  test_that(sprintf("the R examples of the README section '%s' run as written", section), {
    skip_if(length(runnable) == 0L, "no block of this section can run here")
    code <- lapply(runnable, `[[`, "code")
    run <- run_readme_blocks(code)
    expect(run$status == 0L, failed_block_report(section, code, run))
  })
  if (!is.na(first_lacking)) {
    test_that(sprintf("the README section '%s' from block %d on", section, first_lacking), {
      skip(sprintf("block %d of %d needs %s, not installed; it and the blocks after it are not run",
                   first_lacking, length(blocks), paste(missing[[first_lacking]], collapse = ", ")))
    })
  }
}
