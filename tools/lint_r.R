# Lints the R code of the package (R/, tests/, tools/, demo/, bench/ and the vignettes' chunks)
# with the settings in .lintr, and exits non-zero when there is anything to report. Installs
# lintr from CRAN into the first library when it is missing or older than .lintr needs (its
# line-length linter is declared with Linter(linter_level = ), new in lintr 3.2.0), as the other
# set-up scripts do. Run from the package root: Rscript tools/lint_r.R
lintr_needed <- "3.2.0"
if (!requireNamespace("lintr", quietly = TRUE) ||
      utils::packageVersion("lintr") < lintr_needed) {
  # Under `Rscript --vanilla` (as `make test` runs this) R_PROFILE is set empty, and a child R
  # would then skip the site profile, where the machine names its CRAN mirror.
  status <- system2("env", c("-u", "R_PROFILE", "Rscript", "tools/install_r_packages.R",
                             shQuote(sprintf("lintr (>= %s)", lintr_needed))))
  if (status != 0L) stop("lint: could not install lintr ", lintr_needed, " or later", call. = FALSE)
}
files <- c(list.files(c("R", "tests", "tools", "demo", "bench"), pattern = "\\.[Rr]$",
                      recursive = TRUE, full.names = TRUE),
           list.files("vignettes", pattern = "\\.Rmd$", full.names = TRUE))
lints <- unlist(lapply(files, lintr::lint), recursive = FALSE)
class(lints) <- "lints"
if (length(lints)) {
  print(lints)
  cat(length(lints), "lints\n")
  quit(status = 1L)
}
cat("R lint: no lints in", length(files), "files\n")
