# The README's layout table is where a newcomer looks for a file, so a file it does not name is a
# fault like an example that no longer runs. It is held to the folders that grow: every file of
# R/ and tools/ is named in its folder's row, and every file and folder directly in src/ (build
# objects aside) somewhere in the table.

# The names in backticks of each row of the table under "## Layout", by its first cell's names.
layout_rows <- function(lines) {
  start <- grep("^## Layout\\s*$", lines)
  if (length(start) != 1L) stop("README.md has no single '## Layout' section", call. = FALSE)
  section <- lines[-seq_len(start)]
  next_heading <- grep("^## ", section)
  if (length(next_heading)) section <- section[seq_len(next_heading[1L] - 1L)]
  rows <- grep("^\\| `", section, value = TRUE)
  names_in <- function(text) gsub("`", "", regmatches(text, gregexpr("`[^`]+`", text))[[1L]])
  cells <- strsplit(rows, " | ", fixed = TRUE)
  stats::setNames(lapply(rows, names_in),
                  vapply(cells, function(cell) paste(names_in(cell[[1L]]), collapse = " "), ""))
}

# The paths under `root` that the layout table of the markdown `lines` does not name.
unnamed_in_layout <- function(lines, root) {
  rows <- layout_rows(lines)
  folder_row <- function(folder) {
    row <- Filter(function(key) paste0(folder, "/") %in% strsplit(key, " ")[[1L]], names(rows))
    if (length(row)) rows[[row[[1L]]]] else character(0)
  }
  unnamed_files <- function(folder) {
    files <- list.files(file.path(root, folder))
    file.path(folder, setdiff(files, folder_row(folder)))
  }
  src <- list.files(file.path(root, "src"), all.files = FALSE)
  src <- src[!grepl("\\.(o|so|dll)$", src)]
  src_paths <- paste0("src/", src, ifelse(dir.exists(file.path(root, "src", src)), "/", ""))
  c(unnamed_files("R"), unnamed_files("tools"), setdiff(src_paths, unlist(rows)))
}

test_that("the layout check finds a file or folder the table leaves out", {
  root <- withr::local_tempdir()
  for (dir in c("R", "tools", "src/model", "src/numeric")) {
    dir.create(file.path(root, dir), recursive = TRUE)
  }
  file.create(file.path(root, c("R/fit.R", "R/train.R", "tools/setup.sh", "src/init.cpp",
                                "src/init.o", "src/tessarok.so")))
  markdown <- c(
    "# Title", "## Layout", "", "| path | what lives there |", "|---|---|",
    "| `R/` | the R API: `fit.R` and `native.R` |",
    "| `src/init.cpp`, `src/model/` | registration; the model |",
    "| `tools/` | `setup.sh`; `train.R` is named here, not in the R row |",
    "## Next", "| `src/numeric/` | a table of another section |"
  )
  expect_setequal(unnamed_in_layout(markdown, root), c("R/train.R", "src/numeric/"))

  markdown[6L] <- "| `R/` | the R API: `fit.R`, `train.R` |"
  markdown[7L] <- "| `src/init.cpp`, `src/model/`, `src/numeric/` | registration; the model |"
  expect_identical(unnamed_in_layout(markdown, root), character(0))
  expect_error(unnamed_in_layout(markdown[-2L], root), "no single '## Layout' section")
})

test_that("the README's layout table names every file of R/ and tools/ and every part of src/", {
  readme <- readme_file()
  skip_if(is.null(readme), "README.md is not here: the tests run from a built package, which leaves it out")
  unnamed <- unnamed_in_layout(readLines(readme), dirname(readme))
  expect(length(unnamed) == 0L,
         paste("README.md's layout table does not name:", paste(unnamed, collapse = ", ")))
})
