# The balance property of a fit. A generalised linear model with an intercept and its family's
# canonical link predicts, on the rows it was fitted to, exactly the observed total: the score
# equation of the intercept says sum(w * mu) = sum(w * y). A network stopped early by a noisy
# validation loss does not: its total can miss by a quarter from one seed to the next, which
# makes it useless wherever the total itself is the answer (a premium, a count of claims, a
# share of defaults). After training, the output bias is shifted so that the equation holds
# again, for each network on its own, so that their average holds it as well.
#
# The rows are all the rows the user gave, validation rows included, weighted by the case
# weights: what fitted() returns and what a user adds up. The validation rows have done their
# work (choosing the epoch) by the time the shift is taken, and the shift is one number per
# output, as an intercept is.
#
# Each family's shift is its `balance_shift` in the family table (R/family.R). Families without
# the property have none: Cox models are balanced already, since the Breslow baseline makes the
# cumulative hazards of the training rows add up to their number of events. The discrete-time
# model is fitted by an IPCW Brier score, not by a likelihood with a canonical link, so no shift
# of its interval biases solves an equation its fit should satisfy (events against the hazards
# of the rows at risk leaves open how rows censored within an interval count); its biases are
# left as trained.

# A member's network and blend (see linear_blend_at()) with the intercept of what it predicts
# shifted so that, on the rows of `x` with weights `weights` (NULL: all 1), the weighted sum of
# its fitted means equals that of the target, column by column. `network_eta` is the network's
# link on those rows, and `offsets` are theirs, as in training. The shift goes into the
# network's output bias, divided by the network's share of the blend (a share s moves the blend
# by s times the shift), or, when the blend is the linear model alone, into the linear model's
# intercept.
balanced_member <- function(network, blend, network_eta, target, x, offsets, weights) {
  parts <- list(network = network, blend = blend)
  balance_shift <- family_of(target$family)$balance_shift
  if (is.null(balance_shift)) return(parts)
  eta <- member_link(list(linear = blend), network_eta, x, offsets)
  # A diverged network (warned about already) has no total worth restoring.
  if (!all(is.finite(eta))) return(parts)
  w <- weights %||% rep(1, nrow(x))
  shift <- balance_shift(eta, target$y, w)
  share <- blend$share %||% 1
  if (share == 0) {
    parts$blend$coefficients[1L, ] <- blend$coefficients[1L, ] + shift
  } else {
    last <- length(network$biases)
    parts$network$biases[[last]] <- network$biases[[last]] + shift / share
  }
  parts
}

# log(observed / predicted), the Poisson intercept's own equation. Training's output clamps the
# log mean to [-50, 20]; a few steps reach the shift that balances the clamped means too. With no
# counts at all the balance would need a mean of 0: the output is left as it is.
poisson_shift <- function(eta, y, w) {
  observed <- sum(w * y)
  if (observed <= 0) return(0)
  shift <- 0
  for (step in 1:5) {
    ratio <- observed / sum(w * poisson_mean(eta + shift))
    shift <- shift + log(ratio)
    if (abs(ratio - 1) < 1e-14) break
  }
  shift
}

# Shifts of the class logits that solve the equations of class intercepts, sum(w * p_k) =
# sum(w * y_k) for every class k, by Newton's method on the convex function they are the
# gradient of (the weighted log-likelihood of the class intercepts). Softmax outputs do not
# change when every logit moves alike, so the most frequent class keeps its logit. A class the
# data never shows would need a logit of minus infinity: it keeps its own, and the others are
# balanced among themselves (the reference class takes up its small predicted share).
softmax_shift <- function(logits, y, w) {
  observed <- colSums(w * y)
  shift <- numeric(ncol(logits))
  free <- setdiff(which(observed > 0), which.max(observed))
  if (!length(free)) return(shift)
  fitted_shares <- function(shift) {
    z <- sweep(logits, 2L, shift, "+")
    top <- row_max(z)
    e <- exp(z - top)
    list(p = e / rowSums(e), log_sum = top + log(rowSums(e)))
  }
  objective <- function(fitted, shift) sum(w * fitted$log_sum) - sum(observed * shift)
  fitted <- fitted_shares(shift)
  for (iteration in 1:50) {
    p <- fitted$p[, free, drop = FALSE]
    gradient <- colSums(w * p) - observed[free]
    if (max(abs(gradient) / observed[free]) <= 1e-12) break
    hessian <- diag(colSums(w * p), length(free)) - crossprod(p, w * p)
    # Probabilities saturated at 0 or 1 (a diverged fit) leave the objective flat: no finite
    # shift moves them, so the shift stops where it got.
    if (rcond(hessian) < 1e-14) break
    step <- solve(hessian, gradient)
    # Far from the solution a Newton step can overshoot: halve it until the objective falls.
    # Close to it the objective is flat to rounding, which the tolerance lets through.
    before <- objective(fitted, shift)
    for (halving in 0:30) {
      candidate <- shift
      candidate[free] <- shift[free] - step / 2^halving
      candidate_fit <- fitted_shares(candidate)
      if (objective(candidate_fit, candidate) <= before + 1e-12 * abs(before)) break
    }
    shift <- candidate
    fitted <- candidate_fit
  }
  shift
}
