#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh Debian machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

# r-cran-mass and the tidyverse packages below serve the tests (MASS data sets) and parsnip's
# own dependencies; r-cran-roxygen2 (with pkgbuild) regenerates man/ and NAMESPACE during development. The
# second group are dependencies of the tidymodels packages below that Debian builds recent
# enough: prebuilt, they spare compiling them (rmarkdown brings pandoc and shiny, still faster).
# knitr and rmarkdown (with pandoc) build the vignettes. clang-format checks the C++ style
# (tools/lint_cpp.sh, part of `make test`); tools/lint_r.R installs its own lintr.
deb_packages=(r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-survival r-cran-mass
              r-cran-cli r-cran-hardhat r-cran-recipes r-cran-roxygen2 r-cran-pkgbuild
              r-cran-dplyr r-cran-ggplot2 r-cran-pillar r-cran-prettyunits r-cran-tidyr
              r-cran-purrr r-cran-globals r-cran-future.apply
              r-cran-rmarkdown r-cran-knitr r-cran-slider r-cran-warp r-cran-furrr r-cran-data.table
              r-cran-shape r-cran-nnls r-cran-quadprog r-cran-partykit r-cran-libcoin
              r-cran-mvtnorm r-cran-formula r-cran-inum r-cran-strucchange r-cran-zoo
              r-cran-sandwich
              libopenblas0-pthread libopenblas-dev liblapack-dev libgtest-dev cmake
              clang-format)
# parsnip and the rest of tidymodels (for the tests of the engine: tuning over resamples,
# survival metrics, which need censored and prodlim, and parallel workers with future or mirai)
# are not packaged by Debian, or too old there. Versions are what the tests need; the installer
# also updates any installed dependency older than a package in the chain requires (recipes,
# survival, future). On a fresh machine this compiles about 30 packages from source, tune's
# GauPro and mirai's nanonext the longest: measured at 22 minutes (12 of CPU) on two shared
# cores, once. future.apply runs ensemble members in parallel; RhpcBLASctl pins the BLAS threads
# of its workers.
cran_packages=(Rcpp RcppArmadillo testthat survival MASS cli hardhat recipes parsnip tibble
               dials rsample workflows yardstick censored "prodlim (>= 2022.10.13)"
               "tune (>= 2.0.0)" "future (>= 1.33.0)" future.apply "mirai (>= 2.4.0)"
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
Rscript "$(dirname "$0")/install_r_packages.R" "${cran_packages[@]}"
