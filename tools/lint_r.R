# Lints the R code of the package (R/, tests/, tools/, demo/) with the settings in .lintr, and
# exits non-zero when there is anything to report. Installs lintr from CRAN into the first
# library when it is missing, as the other set-up scripts do.
# Run from the package root: Rscript tools/lint_r.R
if (!requireNamespace("lintr", quietly = TRUE)) {
  status <- system2("Rscript", c("tools/install_r_packages.R", "lintr"))
  if (status != 0L) stop("lint: could not install lintr", call. = FALSE)
}
files <- list.files(c("R", "tests", "tools", "demo"), pattern = "\\.[Rr]$", recursive = TRUE,
                    full.names = TRUE)
lints <- unlist(lapply(files, lintr::lint), recursive = FALSE)
class(lints) <- "lints"
if (length(lints)) {
  print(lints)
  cat(length(lints), "lints\n")
  quit(status = 1L)
}
cat("R lint: no lints in", length(files), "files\n")
