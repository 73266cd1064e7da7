# The ridge fits of the blend's linear model: the family's deviance plus a penalty times the sum
# of the squared slopes (not the intercepts), the penalty chosen by cross-validation. Where the
# classes are separable (binomial and multinomial) or counts vanish on rows the predictors set
# apart (Poisson), the maximum-likelihood fit does not exist: the fitter's coefficients grow with
# every iteration it takes, and the model is as certain of new rows as of its own, so that where
# a new row falls on the wrong side its loss is without bound. The penalty keeps the slopes
# finite. Where that fit exists, on a few dozen rows it fits the noise along with the signal,
# which the penalty shrinks away where the rows are few and hardly touches where they are many
# (R/linear_blend.R says which families' linear models are ridge fits wherever they can be).
#
# A model of the path is what it needs of a family, on coefficient matrices of
# ncol(design) x outputs, targets `y` and offsets of one row per row of the design:
#   fit(design, y, w, penalty, offsets, start): the penalised fit from `start`, or NULL;
#   deviance(eta, y, w): the deviance of linear predictors `eta`;
#   start(design, y, w, offsets): the coefficients the path starts from, or NULL for no fit;
#   fits_rows(y, w), where given: whether a fold's training rows can have a fit at all;
#   decades and whole_path, where given: how far down the path goes, and whether it goes on
#   past a rise of the held-out deviance (penalised_cross_validation()).

# Least squares has its minimum in one solve of the penalised normal equations, from any start,
# so its path is whole (`whole_path`: every penalty tried, the least held-out deviance chosen)
# and goes on to penalties of 1e-10 (`decades`). Where the response is a sum of the predictors
# (a total and its parts, which are then nearly collinear), the path's last penalty of the
# others, 1e-5, still shrank the coefficients along the predictors' least directions, and the
# held-out deviance can rise before it falls to nothing: on the votes of Florida's 67 counties
# for one candidate, which are the total less the others', the deviance rose from the
# penalty of 0.1 to 0.01 of the rows, and the path had stopped at 0.1 with errors of 17 000
# votes where lm() is exact.
gaussian_ridge <- list(
  decades = 10L,
  whole_path = TRUE,
  fit = function(design, y, w, penalty, offsets, start) {
    normal <- crossprod(design, w * design)
    diag(normal) <- diag(normal) + penalty * (seq_len(ncol(design)) > 1L)
    tryCatch(solve(normal, crossprod(design, w * (y - offsets))), error = function(e) NULL)
  },
  deviance = function(eta, y, w) sum(w * (y - eta)^2),
  start = function(design, y, w, offsets) matrix(0, ncol(design), ncol(y))
)

# The intercepts are not penalised, so a class without rows has its logit at minus infinity and
# no fit; a class of one or two rows leaves some fold's training rows without it.
multinomial_ridge <- list(
  fit = multinomial_newton,
  deviance = function(eta, y, w) multinomial_deviance(eta, y[, -1L, drop = FALSE], w),
  start = function(design, y, w, offsets) matrix(0, ncol(design), ncol(y) - 1L),
  fits_rows = function(y, w) all(colSums(w * y) > 0)
)

# The Poisson path starts from the rows' mean rate, since log-means of 0 may be far from it.
poisson_ridge <- list(
  fit = poisson_newton,
  deviance = poisson_deviance,
  start = function(design, y, w, offsets) {
    if (sum(w * y) <= 0) return(NULL)
    rbind(log(sum(w * y) / sum(w * exp(offsets))), matrix(0, ncol(design) - 1L, 1L))
  }
)

# The penalised fit of `model` with its penalty chosen by cross-validation
# (penalised_cross_validation()), or NULL when no penalty could be chosen. On more rows than
# `penalised_cv_rows` the penalty is chosen on that many of them, every so many rows in turn,
# and kept as it is for the fit on all: the penalty a ridge fit needs depends on the noise and the
# size of the effects more than on the number of rows. The path takes some thirty fits, whose
# Newton Hessians (least squares' normal equations) grow with the square of the coefficients:
# above `penalised_coefficient_limit` of them (a 300-row separable fit of 8 classes and 60
# columns, 427 coefficients, took 9.4 s instead of 1.7) there is no penalised fit either.
penalised_fit <- function(model, design, y, w, offsets) {
  start <- model$start(design, y, w, offsets)
  if (is.null(start) || length(start) > penalised_coefficient_limit) return(NULL)
  sample <- if (nrow(design) <= penalised_cv_rows) seq_len(nrow(design)) else
    round(seq(1, nrow(design), length.out = penalised_cv_rows))
  chosen <- penalised_cross_validation(model, design[sample, , drop = FALSE],
                                       y[sample, , drop = FALSE], w[sample],
                                       offsets[sample, , drop = FALSE], start)
  if (is.null(chosen)) return(NULL)
  model$fit(design, y, w, chosen$penalty, offsets, chosen$start)
}
penalised_cv_rows <- 1000L
penalised_coefficient_limit <- 100L

# The penalised multinomial fit, two classes being the binomial model's; `offsets` are added to
# the logits against the first class.
penalised_multinomial <- function(design, y, w, offsets = 0) {
  penalised_fit(multinomial_ridge, design, y, w,
                matrix(offsets, nrow(design), ncol(y) - 1L))
}

# The penalty of `model`'s fit chosen by five-fold cross-validation of the deviance, with the
# mean of the folds' fits at it to start the fit on all rows from, or NULL when no penalty's fit
# was reached on every fold. How far to shrink depends on the data (on the benchmarks' small
# separable sets the choice ranged over four orders of magnitude), so the penalties are the rows'
# total weight times 1, 0.1, ..., 1e-5 (to 10^-`decades` where the model says), tried from the
# largest down, each fold's fit started from its fit at the penalty before (the first from
# `start`); the path stops at the first penalty whose held-out deviance is above the least
# before it, as the small penalties take the most iterations and past the minimum only overfit,
# unless the model's fits cost too little for that to matter (`whole_path`). Folds are the rows
# in turn, so the choice draws no random numbers. A fold whose training rows can have no fit
# (`fits_rows`: a rare class all of whose rows it holds out) sits the path out: no penalty can
# give its held-out rows of that class a probability, and with it in, one row of a rare class
# left the whole model without a fit.
penalised_cross_validation <- function(model, design, y, w, offsets, start) {
  fold <- (seq_len(nrow(design)) - 1L) %% penalised_folds
  fits_rows <- model$fits_rows %||% function(y, w) TRUE
  folds <- Filter(function(k) {
    rows <- fold != k - 1L
    fits_rows(y[rows, , drop = FALSE], w[rows])
  }, seq_len(penalised_folds))
  if (!length(folds)) return(NULL)
  # Each fold's training and held-out rows, taken once for the whole path.
  rows_of <- function(rows) {
    list(design = design[rows, , drop = FALSE], y = y[rows, , drop = FALSE], w = w[rows],
         offsets = offsets[rows, , drop = FALSE])
  }
  training <- lapply(folds, function(k) rows_of(fold != k - 1L))
  held_out_rows <- lapply(folds, function(k) rows_of(fold == k - 1L))
  fits <- rep(list(start), length(folds))
  chosen <- NULL
  for (penalty in sum(w) * 10^-(0:(model$decades %||% 5L))) {
    fits <- Map(function(rows, from) {
      model$fit(rows$design, rows$y, rows$w, penalty, rows$offsets, from)
    }, training, fits)
    if (any(vapply(fits, is.null, logical(1)))) break
    held_out <- sum(vapply(seq_along(folds), function(i) {
      rows <- held_out_rows[[i]]
      model$deviance(rows$design %*% fits[[i]] + rows$offsets, rows$y, rows$w)
    }, numeric(1)))
    if (!is.finite(held_out)) break
    if (!is.null(chosen) && held_out > chosen$deviance) {
      if (isTRUE(model$whole_path)) next
      break
    }
    chosen <- list(penalty = penalty, deviance = held_out,
                   start = Reduce(`+`, fits) / length(fits))
  }
  chosen
}
penalised_folds <- 5L
