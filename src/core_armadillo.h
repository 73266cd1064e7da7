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

namespace tessarok {

// The seeding request made at the start of every initialisation. Under R, Armadillo's seed
// setter changes no draw (the seed belongs to set.seed()) and warns once per process that the
// seed has to be set from R. The standalone build must not reseed either: Armadillo would take a
// fresh random seed and a test's arma::arma_rng::set_seed() could no longer repeat a run.
inline void request_generator_seed() {
#ifndef TESSAROK_STANDALONE
  arma::arma_rng::set_seed_random();
#endif
}

// Fills `draws` in storage order with the uniform draws that draws.randu() gives. Under R,
// Armadillo's randu calls runif(0, 1) for each element, which redraws unif_rand() until it lies
// strictly inside (0, 1) and returns 0 + 1 * u, that is u: drawing through unif_rand() directly
// gives the same values without runif's argument checks, a few percent of a training run whose
// dropout masks take tens of millions of draws.
inline void fill_uniform(arma::mat& draws) {
#ifdef TESSAROK_STANDALONE
  draws.randu();
#else
  double* out = draws.memptr();
  for (arma::uword i = 0; i < draws.n_elem; ++i) {
    double u;
    do {
      u = unif_rand();
    } while (u <= 0.0 || u >= 1.0);
    out[i] = u;
  }
#endif
}

}  // namespace tessarok
