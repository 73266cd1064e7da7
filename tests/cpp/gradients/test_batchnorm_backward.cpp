/*
 * Checks the backward pass of batch normalisation against the training forward pass it must
 * mirror. A one-layer network runs a batch forward and fills a cache; that cache, with a chosen
 * gradient for the layer output, goes into the backward function. The results are compared with
 * central differences of the same forward pass, with gradients worked out by hand, and between
 * equal row weights and no weights. A last test requires an exception when the weights do not
 * match the rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gradients/batchnorm_backward.h"
#include "model/forward_training.h"
#include "support/central_difference.h"
#include "model/init_params.h"

using namespace tessarok;

namespace {

// An empty vector selects the unweighted statistics; it is passed wherever row weights are
// expected.
const arma::vec kUnweighted;

// One hidden layer whose dense layer is the identity, so the layer's dense output Z is the batch
// itself and its normalisation output T is what the training pass computes from it.
struct NormalisedLayer {
  MLPParams params;
  NetworkOptions options;
  arma::vec norm_weights;

  // The number of units follows from the length of gamma, so beta must have the same length and
  // each batch that many columns.
  NormalisedLayer(const arma::vec& gamma, const arma::vec& beta, arma::vec weights)
      : params(init_params({gamma.n_elem, gamma.n_elem, 1}, NetworkOptions(), 0, {})),
        norm_weights(std::move(weights)) {
    params.weights[0] = arma::eye(gamma.n_elem, gamma.n_elem);
    params.gamma[0] = gamma;
    params.beta[0] = beta;
    options.batch_norm = true;
  }

  ForwardCache forward(const arma::mat& z, const MLPParams& values) const {
    MLPParams copy = values;  // the running statistics of the copy move; they play no part
    ForwardCache cache;
    forward_training(copy, z, options, arma::zeros(1), OutputTerms(), cache, norm_weights);
    return cache;
  }

  // A linear read-out sum(C % T) of the normalisation output, whose gradient in T is C.
  double readout(const arma::mat& z, const MLPParams& values, const arma::mat& c) const {
    // Runs a whole forward pass per call, so shifting one entry of z also shifts the batch mean
    // and variance, and the differences include those paths.
    return arma::accu(c % forward(z, values).pre_activations[0]);
  }

  // The matrix c plays the part of the gradient with respect to T. Statistics and weights come
  // from the cache of one forward pass over the same z, so both directions work with the same
  // numbers.
  BatchNormGradients backward(const arma::mat& z, const arma::mat& c) const {
    const ForwardCache cache = forward(z, params);
    return batchnorm_backward(c, cache.dense_outputs[0], cache.batch_means[0], cache.batch_vars[0],
                              cache.standardized[0], cache.norm_weights, params.gamma[0],
                              static_cast<double>(z.n_rows));
  }
};

struct NormCase {
  std::string name;
  arma::mat z;
  arma::vec gamma;
  arma::vec weights;  // normalised row weights, or empty
};

TEST(BatchNormBackward, MatchesCentralDifferencesOfTheTrainingNormalisation) {
  arma::arma_rng::set_seed(13);
  const arma::mat z = arma::randn(6, 3);
  arma::mat constant_column = z;
  // A column without spread has a variance of zero up to rounding, the edge case for dividing by
  // the standard deviation.
  constant_column.col(1).fill(0.7);
  // Adding 0.1 keeps every weight positive before they are scaled to sum to one.
  arma::vec weights = arma::randu(6) + 0.1;
  weights /= arma::accu(weights);
  // The weighted mean is then the third row and the weighted variance zero, although the other
  // rows still differ from that mean.
  const arma::vec single_row = {0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
  const arma::vec gamma = {1.3, -0.6, 0.8};

  const std::vector<NormCase> cases = {
      {"unweighted", z, gamma, kUnweighted},
      {"weighted", z, gamma, weights},
      {"constant column, unweighted", constant_column, gamma, kUnweighted},
      {"constant column, weighted", constant_column, gamma, weights},
      {"all weight on one row", z, gamma, single_row},
      {"zero scale in one column", z, {1.3, 0.0, 0.8}, weights},
  };
  for (const NormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NormalisedLayer layer(c.gamma, {0.2, -0.1, 0.4}, c.weights);
    const arma::mat read_out = arma::randn(arma::size(c.z));
    const BatchNormGradients grads = layer.backward(c.z, read_out);

    const arma::mat dz = central_difference(
        c.z, [&](const arma::mat& probe) { return layer.readout(probe, layer.params, read_out); },
        1e-6);
    EXPECT_LT(relative_error(grads.dz, dz), 1e-6);

    // The pointer to member lets one lambda differentiate gamma or beta. Each probe goes into a
    // fresh copy, so the layer itself stays unchanged.
    const auto by_field = [&](std::vector<arma::vec> MLPParams::*field) {
      return central_difference((layer.params.*field)[0], [&](const arma::mat& probe) {
        MLPParams values = layer.params;
        (values.*field)[0] = probe;
        return layer.readout(c.z, values, read_out);
      });
    };
    EXPECT_LT(relative_error(grads.dgamma, by_field(&MLPParams::gamma)), 1e-6);
    EXPECT_LT(relative_error(grads.dbeta, by_field(&MLPParams::beta)), 1e-6);

    for (arma::uword j = 0; j < c.gamma.n_elem; ++j) {
      // With gamma zero, T equals beta whatever z holds, so the gradient must be exactly zero, not
      // merely small.
      if (c.gamma(j) == 0.0) EXPECT_TRUE(arma::all(grads.dz.col(j) == 0.0)) << "column " << j;
    }
  }
}

TEST(BatchNormBackward, AOneRowBatchPassesNoGradientToItsInput) {
  const NormalisedLayer layer({1.5, 0.5}, {0.0, 0.0}, kUnweighted);
  const arma::mat dt = {{0.7, -1.2}};
  const BatchNormGradients grads = layer.backward({{3.0, -4.0}}, dt);
  EXPECT_LT(arma::abs(grads.dz).max(), 1e-12);
  // The gradient for beta is the column sum of dt, here just its single row.
  EXPECT_TRUE(arma::approx_equal(grads.dbeta, arma::vec{0.7, -1.2}, "absdiff", 0.0));
  EXPECT_TRUE(arma::approx_equal(grads.dgamma, arma::vec{0.0, 0.0}, "absdiff", 0.0));  // x-hat = 0
}

TEST(BatchNormBackward, EqualWeightsAgreeWithTheUnweightedForm) {
  arma::arma_rng::set_seed(14);
  const arma::mat z = arma::randn(5, 4);
  const arma::mat dt = arma::randn(5, 4);
  const arma::vec gamma = {0.9, 1.1, -0.4, 2.0};
  const NormalisedLayer unweighted(gamma, arma::zeros(4), kUnweighted);
  // Five weights of 0.2 equal the 1/n of the unweighted form.
  const NormalisedLayer equal(gamma, arma::zeros(4), arma::vec(5, arma::fill::value(0.2)));
  const BatchNormGradients a = unweighted.backward(z, dt);
  const BatchNormGradients b = equal.backward(z, dt);
  EXPECT_TRUE(arma::approx_equal(a.dz, b.dz, "absdiff", 1e-12));
  EXPECT_TRUE(arma::approx_equal(a.dgamma, b.dgamma, "absdiff", 1e-12));
  EXPECT_TRUE(arma::approx_equal(a.dbeta, b.dbeta, "absdiff", 0.0));
}

TEST(BatchNormBackward, RejectsWeightsOfTheWrongLength) {
  const NormalisedLayer layer({1.0}, {0.0}, kUnweighted);
  const arma::mat z = arma::vec{1.0, 2.0, 4.0};
  const ForwardCache cache = layer.forward(z, layer.params);
  // The cache comes from a valid unweighted pass, so two weights for three rows are the only
  // mismatch.
  EXPECT_THROW(batchnorm_backward(z, z, cache.batch_means[0], cache.batch_vars[0],
                                  cache.standardized[0], arma::vec{0.5, 0.5}, arma::vec{1.0}, 3.0),
               std::logic_error);
}

}  // namespace
