# Reading the R examples of README.md and running them as a reader would: each section's blocks
# in order, in a fresh R process. The README shows its examples as ```r blocks; a section is
# everything under one level-2 heading, since its subsections build on the objects made above.

# The first line of a block that needs machines the tests do not have (a cluster, a scheduler).
not_run_marker <- "# Not run by the tests"

# The README of the source tree, or NULL where the tests run without it (R CMD check runs them
# from the built package, which leaves README.md out).
readme_file <- function() {
  path <- testthat::test_path("..", "..", "README.md")
  if (file.exists(path)) path else NULL
}

# One entry per ```r block of the markdown `lines`: the title of the level-2 section it sits
# in, its code, whether it is marked as not run, and the packages it names (`pkg::` or
# library()).
readme_examples <- function(lines) {
  fences <- grep("^```", lines)
  opening <- fences[seq(1L, length(fences), by = 2L)]
  closing <- fences[seq(2L, length(fences), by = 2L)]
  is_r <- sub("^```\\s*", "", lines[opening]) == "r"
  headings <- grep("^## ", lines)
  lapply(which(is_r), function(i) {
    code <- lines[seq_len(closing[i] - opening[i] - 1L) + opening[i]]
    heading <- utils::tail(headings[headings < opening[i]], 1L)
    list(section = if (length(heading)) sub("^##\\s+", "", lines[heading]) else "",
         code = code,
         not_run = startsWith(code[1L], not_run_marker),
         packages = packages_named(code))
  })
}

packages_named <- function(code) {
  code <- sub("#.*$", "", code)  # a comment may name a package in passing
  pattern <- "\\b[A-Za-z][A-Za-z0-9.]*(?=::)|(?<=library\\()[A-Za-z][A-Za-z0-9.]*(?=\\))"
  unique(unlist(regmatches(code, gregexpr(pattern, code, perl = TRUE))))
}

missing_packages <- function(packages) {
  packages[!vapply(packages, function(p) nzchar(system.file(package = p)), logical(1))]
}

# Runs the code blocks of one section one after the other in a fresh R process started in a
# temporary directory, with one BLAS thread and this session's libraries. Returns the exit
# status, the number of the block that was running when the process ended, and what the
# process printed (errors and warnings included).
run_readme_blocks <- function(blocks, timeout = 1800) {
  directory <- withr::local_tempdir()
  block_files <- file.path(directory, sprintf("block-%d.R", seq_along(blocks)))
  for (i in seq_along(blocks)) writeLines(blocks[[i]], block_files[i])
  running <- file.path(directory, "running-block")
  writeLines("1", running)
  driver <- file.path(directory, "run-blocks.R")
  writeLines(c(
    "options(warn = 1)",
    sprintf("for (i in seq_len(%d)) {", length(blocks)),
    sprintf("  writeLines(as.character(i), '%s')", running),
    # Values that would print at the console print here too: printing is part of the example.
    sprintf("  source(sprintf('%s', i), echo = FALSE, print.eval = TRUE)",
            file.path(directory, "block-%d.R")),
    "}"
  ), driver)
  result <- processx::run(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", driver), wd = directory,
    env = c("current", OPENBLAS_NUM_THREADS = "1",
            R_LIBS = paste(c(dirname(find.package("tessarok")), .libPaths()),
                           collapse = .Platform$path.sep)),
    error_on_status = FALSE, stderr_to_stdout = TRUE, timeout = timeout
  )
  list(status = result$status, timeout = isTRUE(result$timeout),
       block = as.integer(readLines(running)), output = result$stdout)
}

# A report of a block that failed: which one, its code, and the end of what the run printed,
# each line cut short (a traceback may deparse a whole data set onto one line).
failed_block_report <- function(section, blocks, run, output_lines = 40L, line_width = 300L) {
  output <- utils::tail(strsplit(run$output, "\n", fixed = TRUE)[[1L]], output_lines)
  output <- ifelse(nchar(output) > line_width,
                   paste0(substr(output, 1L, line_width), " [...]"), output)
  paste0("README section '", section, "': block ", run$block, " of the ", length(blocks), " run",
         if (run$timeout) " did not finish in time" else " failed", ".\n",
         "--- code ---\n", paste(blocks[[run$block]], collapse = "\n"), "\n",
         "--- output (last lines) ---\n", paste(output, collapse = "\n"))
}
