// Derivative of the training-time batch normalisation of one hidden layer.
#pragma once

#include "../core_armadillo.h"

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
                                      const arma::mat& standardized,
                                      const arma::vec& norm_weights, const arma::vec& gamma,
                                      double n_rows);
