# Installs the CRAN packages named after the library path into that library, skipping those
# already there; one that cannot be installed is reported, and what needs it is skipped later.
# CRAN is reached through the repository R's site profile sets, as in tools/setup.sh.
#
# Usage: R_LIBS=<lib> Rscript tools/install_cran_into.R <lib> <package> ...
arguments <- commandArgs(trailingOnly = TRUE)
lib <- arguments[[1]]
for (pkg in arguments[-1]) {
  if (requireNamespace(pkg, quietly = TRUE)) next
  message("bench setup: installing ", pkg, " from CRAN into ", lib)
  install.packages(pkg, lib = lib, Ncpus = 2L, quiet = TRUE)
  if (!requireNamespace(pkg, quietly = TRUE)) {
    message("bench setup: ", pkg, " is not available; what needs it will be skipped")
  }
}
