// The one place the numerical core gets Armadillo from.
//
// In the R package the core must use RcppArmadillo's configuration, so that arma::randn,
// arma::randu and arma::shuffle draw from R's generator and set.seed() makes a run repeatable.
// The standalone C++ test build (TESSAROK_STANDALONE) uses the same bundled Armadillo headers
// with Armadillo's own generator and no R at all. Both builds use 32-bit indices.
#pragma once

#ifdef TESSAROK_STANDALONE
#ifndef ARMA_32BIT_WORD
#define ARMA_32BIT_WORD 1
#endif
#include <armadillo>
#else
#include <RcppArmadillo.h>
#endif
