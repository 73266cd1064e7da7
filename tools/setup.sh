#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh Debian machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

# r-cran-mass and the tidyverse packages below serve the tests (MASS data sets) and parsnip's
# own dependencies; r-cran-roxygen2 regenerates man/ and NAMESPACE during development.
deb_packages=(r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-survival r-cran-mass
              r-cran-cli r-cran-hardhat r-cran-recipes r-cran-roxygen2
              r-cran-dplyr r-cran-ggplot2 r-cran-pillar r-cran-prettyunits r-cran-tidyr
              r-cran-purrr r-cran-globals r-cran-future.apply
              libopenblas0-pthread libopenblas-dev liblapack-dev libgtest-dev cmake)
# parsnip (for the tests of the tidymodels engine) is not packaged by Debian. On a fresh
# machine its CRAN install also brings newer cli, rlang, vctrs, dplyr and hardhat, compiled from
# source: about 3-5 minutes, once.
# future.apply runs ensemble members in parallel; RhpcBLASctl pins the BLAS threads of its workers.
cran_packages=(Rcpp RcppArmadillo testthat survival MASS cli hardhat recipes parsnip future.apply
               RhpcBLASctl)

missing_deb=()
for pkg in "${deb_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing_deb+=("$pkg")
done

if [ "${#missing_deb[@]}" -gt 0 ] && command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "setup: installing ${missing_deb[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_deb[@]}" >/dev/null
fi

# Whatever apt could not provide comes from CRAN, through the repository R's site profile sets.
Rscript - "${cran_packages[@]}" <<'RSCRIPT'
pkgs <- commandArgs(trailingOnly = TRUE)
missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  lib <- .libPaths()[1]
  message("setup: installing from CRAN: ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, Ncpus = 2L)
}
RSCRIPT
