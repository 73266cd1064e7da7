#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh Debian machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

deb_packages=(r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-survival
              r-cran-hardhat r-cran-recipes libopenblas0-pthread libopenblas-dev
              liblapack-dev libgtest-dev cmake)
cran_packages=(Rcpp RcppArmadillo testthat survival hardhat recipes)

missing_deb=()
for pkg in "${deb_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing_deb+=("$pkg")
done

if [ "${#missing_deb[@]}" -gt 0 ] && command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "setup: installing ${missing_deb[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_deb[@]}" >/dev/null
fi

# Whatever apt could not provide comes from CRAN.
Rscript - "${cran_packages[@]}" <<'RSCRIPT'
pkgs <- commandArgs(trailingOnly = TRUE)
missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  lib <- .libPaths()[1]
  message("setup: installing from CRAN: ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib)
}
RSCRIPT
