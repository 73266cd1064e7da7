// Derivative of the training-time batch normalisation of one hidden layer.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

struct BatchNormGradients {
  arma::mat dz;      // gradient with respect to the dense output Z, n x h
  arma::vec dgamma;  // length h
  arma::vec dbeta;   // length h
};

// dt: gradient with respect to the normalisation output T. z, mean, var, standardized: the dense
// output and the batch statistics the forward pass used. norm_weights: the batch's row weights
// summing to 1, or empty for plain batch statistics. gamma: the scale before this batch's update.
// n_rows: the batch size as a double.
BatchNormGradients batchnorm_backward(const arma::mat& dt, const arma::mat& z,
                                      const arma::rowvec& mean, const arma::rowvec& var,
                                      const arma::mat& standardized, const arma::vec& norm_weights,
                                      const arma::vec& gamma, double n_rows);

// The same in place: `d` holds dT on entry and dZ on return. `centred`: Z minus the batch mean
// as the forward pass formed it. `weighted_centred` is scratch for weighted statistics.
void batchnorm_backward_in_place(arma::mat& d, const arma::mat& centred, const arma::rowvec& var,
                                 const arma::mat& standardized, const arma::vec& norm_weights,
                                 const arma::vec& gamma, double n_rows, arma::vec& dgamma,
                                 arma::vec& dbeta, arma::rowvec& weighted_centred);

}  // namespace tessarok
