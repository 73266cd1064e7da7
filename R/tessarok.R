#' Fit a dense neural network to tabular data
#'
#' `tessarok()` trains a multi-layer perceptron with rectifier hidden layers by mini-batch Adam.
#' The response decides the default family: numeric responses give squared-error regression,
#' two-level factors a logistic output, factors with more levels a softmax, and
#' [survival::Surv()] responses a Cox model. Predictors are prepared with hardhat: factors become
#' indicator columns and numeric columns are standardised with the training means and standard
#' deviations, which are stored in the fit and reapplied by [predict.tessarok()]. Columns holding
#' only 0 and 1 (indicators) are kept as they are; constant columns are centred only.
#'
#' Call [set.seed()] before fitting for a repeatable run: every random number (initial weights,
#' the validation split, the order of rows, dropout) is drawn from R's generator.
#'
#' @details
#' Families and their training targets:
#' * `"gaussian"`: squared error on the response standardised with its mean and standard
#'   deviation (so reported losses are on that scale); predictions are on the original scale.
#'   A matrix response (or `cbind()` in the formula) gives one output per column.
#' * `"binomial"`, `"multinomial"`: cross-entropy of a sigmoid or softmax output; the second
#'   level of a two-level factor is the event.
#' * `"poisson"`: Poisson likelihood with a log link; use an offset for exposures.
#' * `"cox"`: the Cox partial likelihood, with risk sets formed within each mini-batch (larger
#'   batches come closer to the full likelihood; `batch_size = nrow(data)` gives it exactly).
#'   Tied times are ordered arbitrarily. A Breslow baseline hazard is estimated after training.
#' * `"discrete_survival"`: one hazard per interval of `time_grid`, fitted by the Brier score
#'   at the grid times with inverse-probability-of-censoring weights from the Kaplan-Meier
#'   estimate of the censoring distribution.
#'
#' Training starts from the output of a model without predictors (class frequencies, the overall
#' rate, the Kaplan-Meier hazards of the grid intervals), which is kept in the output bias.
#'
#' Factors created inside a formula (`factor(cyl)`, `cut(age, c(0, 40, 60, Inf))`) keep the
#' levels they had in training, so that any number of rows, a single one included, can be
#' predicted; a value outside those levels is treated like any factor value not seen in
#' training (see [predict.tessarok()]). Expressions whose result depends on all the rows they
#' see (`cut(age, 3)`, `scale(x)`) are recomputed on the new rows at prediction: give them fixed
#' arguments, or transform the data before fitting.
#'
#' Dates, date-times and durations are predictors like any number, converted as [stats::lm()]
#' converts them: a `Date` column becomes the number of days since 1970-01-01, a `POSIXct`
#' column the number of seconds since 1970-01-01 00:00:00 UTC, and a `difftime` column its
#' number of units (days, hours, ... as `units()` says). The training standardisation then
#' applies to these numbers as to any other column, so neither the origin nor the unit changes
#' the fit. At prediction new rows are first converted to the training class and units (a
#' `difftime` in hours where training had days, say).
#'
#' Every column of the data must have a name of its own: duplicated, empty or missing column
#' names are an error, since the second of two columns with one name would be dropped.
#'
#' Three warnings flag fits that went wrong without an error: a non-finite loss; a fitted
#' network that predicts its training rows worse than the model without predictors it started
#' from (measured from the least loss the family can reach, the fitted loss is more than twice
#' as far from it); and a collapsed network. A network collapses when at least half the
#' rectifier units of its last hidden layer output 0 on every training row (they died, most
#' often of steps that were too large) and either nine in ten of them did or, without residual
#' connections, the layer outputs only zeros on most training rows, which then all get one and
#' the same output whatever their predictors. A network whose predictions are almost flat
#' because the data holds no signal does not warn: its units are quiet, not dead. All three
#' warnings name the learning rate, the usual cause, and one network gets at most one of them.
#'
#' A fit can be stopped with Ctrl-C (Esc in some consoles): training stops after the current
#' batch, its memory is released and nothing is returned.
#'
#' The fit keeps the call that made it, so [update()] refits with some arguments changed
#' (`update(fit, epochs = 300)`), evaluating the call again where `update()` is called.
#'
#' @param x A data frame or matrix of predictors, a formula, or a `recipes` recipe.
#' @param y The response for the `x`/`y` interface: a numeric vector or matrix, a factor, a
#'   logical vector, or a right-censored [survival::Surv()] object, one entry per row of `x`.
#' @param formula A formula `response ~ predictors`. `offset()` terms are added to the output.
#' @param data A data frame holding the variables of `formula` or of the recipe.
#' @param ... Not used: the arguments of the fit below are given by their full names, and any
#'   other argument here is an error naming it.
#' @param family One of `"gaussian"`, `"binomial"`, `"multinomial"`, `"poisson"`, `"cox"` or
#'   `"discrete_survival"`. `NULL` picks it from the response: numeric gives `"gaussian"`, a
#'   factor with two classes `"binomial"`, with more `"multinomial"`, a `Surv` response `"cox"`.
#'   As in [stats::glm()], a family object or function is also taken: `binomial`, `binomial()`,
#'   `gaussian()`, `poisson()`, `stats::binomial(link = "logit")`. Only each family's own link is
#'   fitted (identity for gaussian, logit for binomial, log for poisson): another link, such as
#'   `binomial(link = "probit")`, is an error, and so are the glm families tessarok does not
#'   have (`quasipoisson()`, `Gamma()`, ...).
#' @param hidden Widths of the hidden layers, first to last. `integer(0)`, `0` or `NULL` fits a
#'   network without hidden layers: a generalised linear model of the standardised predictors.
#'   A 0 among other widths (`c(0, 8)`) is an error.
#' @param dropout Dropout rate of the hidden layers in `[0, 1)`: one value for all or one per
#'   layer.
#' @param batch_norm Batch normalisation of each hidden layer's pre-activations.
#' @param residual Residual (skip) connections around each hidden layer.
#' @param gates A sigmoid gate on each hidden layer's output.
#' @param interaction An interaction (cross) layer on the network input.
#' @param projection_dim Width of a learned linear projection of the predictors placed in front
#'   of the network; `0` for none.
#' @param epochs Maximum number of passes over the training rows.
#' @param batch_size Rows per mini-batch.
#' @param learning_rate Base learning rate of Adam.
#' @param lr_schedule `"constant"`, `"cosine"` (decays towards zero over `epochs`) or `"step"`
#'   (halves every `max(5, epochs %/% 3)` epochs).
#' @param validation Either a single number in `[0, 1)`, the share of the rows drawn at random,
#'   or two or more row numbers of the validation rows. Their loss is recorded each epoch,
#'   drives early stopping, and the parameters of the best epoch are the ones returned. `0` for
#'   none. A single number of 1 or more is refused as ambiguous (all rows, or row 1?): give row
#'   numbers as a vector such as `c(1, 2)`. When the default share leaves fewer than five
#'   validation rows, a warning says so.
#' @param early_stopping Stop when the validation loss has not improved by more than `min_delta`
#'   for `patience` epochs (from epoch `min_epochs` on). `NULL` means: whenever validation rows
#'   are used.
#' @param patience,min_delta,min_epochs Settings of early stopping.
#' @param ema_decay Decay of an exponential moving average of the parameters, in `[0, 1)`; with a
#'   value above 0 the averaged parameters are evaluated and returned. `0` for none.
#' @param weights Non-negative case weights: a numeric vector with one weight per row, or the
#'   name of a column of the data, which is then not used as a predictor (with a recipe, give
#'   it a role other than predictor). `NULL` for none.
#' @param offset A known term added to the output before the output activation (for example the
#'   log exposure of a Poisson model): a numeric vector with one value per row, a matrix with one
#'   column per output, or the name of a column of the data. Formula `offset()` terms are added
#'   to it. A named column is looked up in `new_data` at prediction time; numeric values must be
#'   given again to [predict.tessarok()]. Offsets, formula terms included, must be finite.
#' @param groups Names of factor (or character) columns of the data that get one learned output
#'   term per level, shrunk towards zero by `group_penalty`. These columns are not used as
#'   predictors. With a recipe, give them a role other than predictor.
#' @param group_penalty L2 penalty on the group terms, one value or one per group column: the
#'   penalty times the mean squared group term is added to the loss.
#' @param time_grid For survival families, increasing times. With `"discrete_survival"` the
#'   network predicts one hazard per interval of the grid and its loss is the
#'   inverse-probability-of-censoring weighted Brier score at the grid times; for both survival
#'   families it is the default set of times of survival predictions. `NULL` uses the observed
#'   event times at the 5%, 10%, ..., 95% quantiles.
#' @param ensemble Number of networks to fit. `NULL` (the default) fits three on data of up to
#'   20 000 rows and one on larger data (see "Why the defaults are what they are"); set
#'   `ensemble = 1` for a single network on any data. With more than one, the fit is an
#'   ensemble whose networks differ in their random draws (initial weights, validation rows,
#'   batch order, dropout); predictions average theirs on the response scale (means,
#'   probabilities, hazards and survival curves; classes come from the averaged probabilities)
#'   and the `"link"` and `"lp"` types average the members' linear predictors. Member seeds are
#'   drawn from R's generator first, and member `i` is exactly the single fit that
#'   `set.seed(fit$ensemble$seeds[i])` and `ensemble = 1` give: see [ensemble_members()]. When
#'   a `future` plan is set (and future.apply is installed), the members are fitted in
#'   parallel, with the same results as in sequence.
#' @param bag Fit each network to a bootstrap of the rows: the member draws
#'   how often each row enters, and these counts (times any `weights`) become its case weights,
#'   so the data is never copied. Validation rows are then drawn from all rows as usual.
#' @param verbose Print the losses every tenth epoch.
#' @param progress Show a progress bar (epochs done, elapsed and remaining time, the latest
#'   losses) on fits that take longer than a couple of seconds, and how the fit ended (fits
#'   through parsnip are quiet). For an ensemble the bar names the network in training
#'   ("network 2/3"), its times are those of the whole fit (the remaining time assumes the
#'   networks to come take as long as those done, and every network all its epochs), and one
#'   line at the end gives each network's best epoch. With `verbose = TRUE` the loss lines
#'   are printed instead.
#'
#' @section Why the defaults are what they are:
#' The defaults were chosen on a benchmark of 16 real tabular data sets of every family, from
#' 214 to 67 856 rows (`bench/real_data.R`, results in `bench/README.md`), against linear
#' models, nnet and random forests. Four data sets were held out while choosing.
#' * `learning_rate = 0.003` with `lr_schedule = "cosine"`, `epochs = 200`, `patience = 20`:
#'   with a constant rate of 0.01 and patience 10, the validation loss of most data sets was
#'   best within the first few epochs (often 2 to 9) and never improved again: the steps were
#'   too large to settle. The smaller, decaying rate trains for tens of epochs before it stops and lowered
#'   the held-out error on most data sets (multiclass log-loss by 6-14%, attrition's by 15%).
#'   Early stopping still ends most fits well before 200 epochs.
#' * `hidden = c(64, 64)` with `dropout = 0.1`: wider layers helped the larger and the
#'   non-linear data sets (diamonds, satellite, vehicle); dropout keeps them from fitting the
#'   noise of the small ones, where the early-stopping signal is weak. Dropout 0.2 helped the
#'   small classification sets by 1-5% but cost boston 10%; batches of 16 and patience 40 each
#'   helped one small set and hurt another: none is a better default.
#' * `batch_size = 32` for every family, Cox included: batches of 128 (risk sets closer to the
#'   full likelihood) did not raise the concordance of the Cox data sets beyond the spread
#'   between seeds, and cut the number of steps per epoch on the small ones.
#' * `validation = 0.1`: a share of 0.2 made the early-stopping signal steadier but left fewer
#'   rows to train on, which cost more than it gave on the small data sets.
#' * `batch_norm = FALSE` and `ema_decay = 0`: neither helped consistently (each lost on
#'   about as many data sets as it won), and both cost time.
#' * `ensemble = NULL`: three networks on up to 20 000 rows, one on more. Averaging three
#'   networks lowered the test error on 15 of the 16 data sets (on 12 000-row samples of the two
#'   large ones): by 10-20% on boston, vehicle, glass and satellite, by 1-7% on most others,
#'   concordance up by 0.005-0.04; only the car insurance claims (Poisson, 12 000 rows) did not
#'   change. It costs three to four times the time of one network: seconds on small data, where
#'   a single network also varies most between seeds. Past 20 000 rows one network takes a
#'   minute or more, three take several, and the two large data sets gained 7% and nothing.
#'   Five networks gained little more than three (at most 4% more, and lost on two data sets)
#'   for nearly twice the time. A fit of several networks is the same kind of object as a fit
#'   of one, and every method covers it: see [ensemble_members()] for its networks.
#' * Training starts from the model without predictors (kept in the output bias), so that an
#'   early stop can never leave a network worse than the marginal rates.
#'
#' @return An object of class `tessarok`, whether it holds one network or several: the
#'   preprocessing (hardhat blueprint, standardisation), the settings, and for each network its
#'   fitted parameters and loss history. Use [predict.tessarok()],
#'   [print()], [summary()] and [plot()] on it. It is plain R data, so [saveRDS()] stores it.
#'
#' @seealso [predict.tessarok()], [plot.tessarok()]
#' @examples
#' set.seed(1)
#' cars <- transform(mtcars, cyl = factor(cyl))
#' fit <- tessarok(mpg ~ wt + hp + cyl, data = cars, hidden = 8, epochs = 30, validation = 0)
#' fit
#' predict(fit, cars[1:3, ])
#'
#' # x/y interface, classification
#' fit <- tessarok(iris[, 1:4], iris$Species, hidden = 8, epochs = 20)
#' head(predict(fit, iris[, 1:4], type = "prob"))
#' @export
tessarok <- with_fit_arguments(function(x, ...) {
  UseMethod("tessarok")
})

#' @rdname tessarok
#' @export
tessarok.default <- function(x, ...) {
  local_user_frame()
  abort_arg(c("{.arg x} must be a formula, a data frame, a matrix or a recipe, not {.obj_type_friendly {x}}.",
              i = "Call {.code tessarok(y ~ ., data = df)} or {.code tessarok(x, y)}."))
}

#' @rdname tessarok
#' @export
tessarok.formula <- with_fit_arguments(function(formula, data, ...) {
  local_user_frame()
  check_dots_known(list(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments()
  if (missing(data) || !is.data.frame(data)) {
    abort_arg("{.arg data} must be a data frame holding the variables of {.arg formula}.")
  }
  check_column_names_usable(names(data), "data",
                            read = formula_columns(formula, data, side_columns(arguments)))
  molded_data <- data_without_side_columns(formula, data, side_columns(arguments))
  check_predictor_levels(molded_data[formula_predictors(formula, molded_data)], "data")
  check_data_size(nrow(molded_data), formula_term_count(formula, molded_data))
  processed <- hardhat::mold(formula, molded_data, blueprint = one_hot_blueprint())
  processed$blueprint <- pin_formula_factor_levels(processed$blueprint, molded_data,
                                                   environment(formula))
  fit_processed(processed, source = data, labels = c(x = "data", y = "formula"),
                arguments = arguments, call = match.call())
})

#' @rdname tessarok
#' @export
tessarok.data.frame <- with_fit_arguments(function(x, y, ...) {
  local_user_frame()
  check_dots_known(list(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments()
  check_column_names_usable(names(x), "x")
  source <- x
  x <- x[setdiff(names(x), side_columns(arguments))]
  check_data_size(nrow(x), ncol(x))
  fit_xy(x, y, source, arguments, match.call())
})

#' @rdname tessarok
#' @export
tessarok.matrix <- with_fit_arguments(function(x, y, ...) {
  local_user_frame()
  check_dots_known(list(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments()
  # Naming the columns copies the matrix, so the size is checked first.
  check_data_size(nrow(x), ncol(x) - sum(colnames(x) %in% side_columns(arguments)))
  if (is.null(colnames(x))) colnames(x) <- paste0("V", seq_len(ncol(x)))
  check_column_names_usable(colnames(x), "x")
  if (!is.numeric(x)) {
    abort_arg("{.arg x} must be a numeric matrix, not a {typeof(x)} matrix; use a data frame for mixed types.")
  }
  source <- x
  x <- as.data.frame(x[, setdiff(colnames(x), side_columns(arguments)), drop = FALSE])
  fit_xy(x, y, source, arguments, match.call())
})

#' @rdname tessarok
#' @export
tessarok.recipe <- with_fit_arguments(function(x, data, ...) {
  local_user_frame()
  check_dots_known(list(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments()
  if (missing(data) || !is.data.frame(data)) {
    abort_arg("{.arg data} must be a data frame to prepare the recipe with.")
  }
  processed <- hardhat::mold(x, data)
  fit_processed(processed, source = data, labels = c(x = "data", y = "data"),
                arguments = arguments, call = match.call())
})

fit_xy <- function(x, y, source, arguments, call) {
  if (missing(y)) abort_arg("{.arg y} is missing: give the response, one entry per row of {.arg x}.")
  if (NROW(y) != nrow(x)) {
    abort_arg("{.arg y} has {NROW(y)} entries but {.arg x} has {nrow(x)} rows.")
  }
  check_predictor_levels(x, "x")
  processed <- hardhat::mold(x, NULL)
  processed$outcomes <- y
  fit_processed(processed, source = source, labels = c(x = "x", y = "y"),
                arguments = arguments, call = call)
}

# Columns of the data that feed the offset, the case weights and the group terms rather than
# the predictors.
side_columns <- function(arguments) {
  c(if (is.character(arguments$groups)) arguments$groups,
    if (is.character(arguments$offset)) arguments$offset,
    if (is.character(arguments$weights)) arguments$weights)
}
