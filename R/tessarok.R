#' Fit a dense neural network to tabular data
#'
#' `tessarok()` trains a multi-layer perceptron with rectifier hidden layers by mini-batch Adam.
#' The response decides the default family: numeric responses give squared-error regression,
#' two-level factors a logistic output, factors with more levels a softmax, and
#' [survival::Surv()] responses a Cox model. Predictors are prepared with hardhat: factors become
#' indicator columns and numeric columns are standardised with the training means and standard
#' deviations, which are stored in the fit and reapplied by [predict.tessarok()]. Columns holding
#' only 0 and 1 (indicators) are kept as they are; constant columns are centred only. A factor
#' or character predictor with a different value on every row (of more than 20) is fitted with
#' a warning: each of its indicators marks one row (an id, a name), which new rows do not
#' share.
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
#' * `"poisson"`: Poisson likelihood with a log link; use an offset for exposures. Counts of
#'   any size are fitted: counts far from 1 (such as 1e9, or rates of 1e-12) are divided by a
#'   power of two kept in the fit, and predictions and losses are given on their own scale.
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
#' often of steps that were too large) and either nine in ten of them did (unless the training
#' rows hold at most one distinct row more than the units left alive) or, without residual
#' connections, the layer outputs only zeros on most training rows, which then all get one and
#' the same output whatever their predictors. A network whose predictions are almost flat
#' because the data holds no signal does not warn: its units are quiet, not dead. All three
#' warnings name the learning rate, the usual cause, and one network gets at most one of them.
#' The second is not given for a network the fit does not use (its linear blend's share is 0)
#' and whose training loss fell below that model's after its first epoch: it trained, and the
#' validation rows chose an early epoch only because they found nothing it adds to the linear
#' model.
#'
#' A fit can be stopped with Ctrl-C (Esc in some consoles): training stops after the current
#' batch, its memory is released and nothing is returned.
#'
#' The fit keeps the call that made it, so [update()] refits with some arguments changed
#' (`update(fit, epochs = 300)`), evaluating the call again where `update()` is called.
#'
#' @param x A data frame or matrix of predictors, a formula, or a `recipes` recipe. Named, the
#'   data may come in any order, as in [stats::glm()]: `tessarok(data = d, formula = f)`,
#'   `tessarok(y = y, x = x)` and `tessarok(data = d, recipe = r)` work as the positional calls.
#' @param y The response for the `x`/`y` interface: a numeric vector or matrix, a factor, a
#'   logical vector, or a right-censored [survival::Surv()] object, one entry per row of `x`.
#' @param formula A formula `response ~ predictors`. Terms that [stats::glm()] and
#'   [survival::coxph()] read in a way of their own are either honoured or refused by name:
#'   * `offset()` terms are added to the output (before its activation), at fit and at
#'     prediction, where they are evaluated on `new_data`.
#'   * `strata()` is refused: a stratified Cox model forms risk sets within each stratum, and
#'     its training here does not, so one baseline per stratum would be estimated from a
#'     likelihood that mixes them. Give the variable as a predictor, or fit one model per
#'     stratum.
#'   * `cluster()` is refused: in `coxph()` it changes only the standard errors, which a
#'     network does not estimate. Remove it.
#'   * `frailty()` (and `frailty.gamma()`, `frailty.gaussian()`, `frailty.t()`) and random
#'     effects written `(1 | g)` are refused: `groups = "g"` gives each level a learned term
#'     shrunk towards zero.
#'   * `tt()` (time-transformed covariates) and `Surv2()` (follow-up split into intervals) are
#'     refused: the network reads each row's predictors once. `family = "discrete_survival"`
#'     lets effects change over follow-up.
#'   * `pspline()` and `ridge()` are refused: give the variables as plain terms; the network
#'     fits smooth effects itself.
#'   * `- 1`, `+ 0` and `0 +` are refused: the output always has a bias.
#'   * With the binomial family, a `cbind(successes, failures)` response is refused: give the
#'     share of successes as the response and the number of trials as `weights`.
#'   * Only right-censored `Surv()` responses are fitted: counting-process data
#'     (`Surv(start, stop, event)`, left truncation), interval and left censoring and
#'     competing risks (`Surv(time, factor(event))`) are refused.
#'   Other functions of the variables (`log()`, `I()`, `poly()`, `splines::ns()`,
#'   `factor()`) are evaluated as [stats::lm()] evaluates them.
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
#' @param batch_size Rows per mini-batch; `NULL` (the default) for 32, or 128 on data of more
#'   than 16 000 rows (wider data than 100 inputs counting their rows as that many times more).
#' @param learning_rate Base learning rate of Adam.
#' @param lr_schedule `"constant"`, `"cosine"` (decays towards zero over `epochs`) or `"step"`
#'   (halves every `max(5, epochs %/% 3)` epochs).
#' @param validation Either a single number in `[0, 1)`, the share of the rows drawn at random,
#'   or two or more row numbers of the validation rows. Their loss is recorded each epoch,
#'   drives early stopping, and the parameters of the best epoch are the ones returned: for an
#'   ensemble, the epoch whose loss averaged over its networks is least, among the epochs all
#'   of them ran (a network whose own best epoch is another is trained again with its seed and
#'   stopped there; see `ensemble`). `0` for none. A single number of 1 or more is refused as ambiguous (all rows, or row 1?): give row
#'   numbers as a vector such as `c(1, 2)`. When the default share leaves fewer than five
#'   validation rows to stop on, a warning says so: one network's own, or all the networks' of
#'   an ensemble, which stop together on them (ten networks of 32 rows stop on 30).
#' @param early_stopping Stop when the validation loss has not improved by more than `min_delta`
#'   for `patience` epochs (from epoch `min_epochs` on). `NULL` means: whenever validation rows
#'   are used.
#' @param patience,min_delta,min_epochs Settings of early stopping.
#' @param ema_decay Decay of an exponential moving average of the parameters, in `[0, 1)`; with a
#'   value above 0 the averaged parameters are evaluated and returned. `0` for none.
#' @param numeric_bins Cut each numeric predictor into this many bins at quantiles of its
#'   training values and give the network one more input per bin, 0 below the bin and 1 above it,
#'   rising linearly across it (the first bin keeps falling below it, the last keeps rising above
#'   it): a piecewise-linear encoding, with which a network finds thresholds and changes of slope
#'   in a predictor more easily. Indicators (predictors of two values) are not cut; bins of tied
#'   quantiles merge, and so does a bin of fewer than 20 rows with the next, so that a predictor
#'   of a few values (a grade, a count) is cut between some of its values. The inputs are standardised like the
#'   predictors, which stay inputs too; the linear model of `linear_blend` reads not the bins
#'   but the predictors (and may step at the values of those of a few values). A bin holds at least 20 rows: on fewer than `20 * numeric_bins` rows a column
#'   gets fewer bins, and on fewer than 40 none. `0` for none; by default 4 for a network with
#'   hidden layers and 0 without (the linear model), and none on data with more than 200 numeric
#'   columns to cut, where the first layer's cost would rule the fit (1 000 rows of 2 000
#'   columns: 33 s without bins, 147 s with them) or where the bins alone would take training
#'   past the memory it may use; given, the bins are cut on data of any width or refused by that
#'   check.
#'   It pays on data with thresholds and costs on some smooth data and in time (the first layer
#'   grows with the bins): see "Why the defaults are what they are".
#' @param linear_blend Blend each network with the family's linear model: [stats::lm()],
#'   [stats::glm()], the multinomial logistic model or [survival::coxph()] (Breslow ties) on the
#'   same encoded, standardised predictors and offsets. The multinomial model (and the
#'   binomial, as the model of two classes) is its maximum-likelihood fit by Newton's method on
#'   the columns the rows can tell apart (the others get 0, as `glm()` leaves them out), or
#'   where it has more than 1 000 coefficients 100 iterations of limited-memory BFGS
#'   ([stats::optim()]). For discrete-time
#'   survival, the linear model is the logistic model of the interval hazards with one
#'   intercept per interval of `time_grid` and one slope per column, fitted by maximum
#'   likelihood as [stats::glm()] would fit it on one record per row and interval the row
#'   enters (a row censored within an interval leaves before it). A
#'   network keeps a share `s` of its departure from the linear predictor,
#'   `linear + s * (network - linear)` before the output activation, with `s` the one of 0,
#'   0.1, ..., 0.9 and 1 whose blends' loss on the validation rows is least (the one nearer 0 on
#'   a tie). The networks of an ensemble share one `s`, chosen on the validation rows
#'   of all of them, each network's blend judged on its own rows with a linear model fitted on
#'   its training rows; the linear model kept is refitted on all rows (with the user's case
#'   weights). `s = 1` is the network alone, `s = 0` the linear model alone; the share is
#'   `fit$members[[i]]$linear$share`. Networks that, on average, predict the rows they trained
#'   on no better than the model without predictors (stopped within an epoch or two on a few
#'   dozen rows of noise) have learnt nothing their validation rows could confirm: their share
#'   is 0, and where the linear model is itself far worse on the validation rows than the model
#'   without predictors (more than twice as far from a perfect fit: maximum likelihood on nearly
#'   as many columns as rows), that model takes its place, and the fit predicts it
#'   (`fit$members[[i]]$linear$without_predictors` is `TRUE`). Nothing
#'   is blended without validation rows (`validation = 0`), without hidden layers, with `groups`
#'   (whose terms the linear model lacks), for a multinomial model of more than 1 000
#'   coefficients whose classes' offsets differ, or when the linear fitter fails. (A
#'   multinomial model's offsets enter as each class's less the first class's, so that a
#'   formula's `offset()` term, which every class shares, moves no probability.) The gaussian,
#'   binomial and multinomial linear models are ridge fits, which add `lambda` times the sum of
#'   the squared slopes to the deviance (every level of a factor has one, so that each is
#'   shrunk towards the mean of all and the order of the levels does not matter), with `lambda` the rows' total weight times one of 1, 0.1, ..., 1e-5,
#'   chosen by five-fold cross-validation of the deviance (folds of every fifth row; on more
#'   than 1 000 rows it is chosen, and the total weight taken, on 1 000 of them, evenly spaced;
#'   the classifiers' path stops at its first rise, while the gaussian path, one solve a
#'   penalty, goes on to 1e-10 and keeps the least, so that a response that is a sum of its
#'   predictors, a total and its parts, comes back as `lm()` gives it):
#'   on a few dozen rows the maximum-likelihood fit follows the noise, and where the classes
#'   are separable it does not exist (its coefficients grow with the fitter's iterations, and
#'   its certainty on new rows is unbounded). With more than 100 coefficients they are `lm()`'s
#'   or the maximum-likelihood fit of the classes, and where the classes are separable
#'   (Newton's method converges to no maximum) the networks stand alone. The Poisson linear
#'   model is `glm()`'s, but where counts are all 0 on
#'   rows the predictors set apart, as a factor's level without events (`glm()` refitted to a
#'   tolerance of 1e-12 moves their linear predictor by more than 1), which has no maximum
#'   either: there it is the ridge fit, and with more than 100 coefficients the networks stand
#'   alone. The gaussian, Poisson and Cox models are not fitted on more than 1 000 columns
#'   (R's fitters would take minutes there, a factor with a level for nearly every row being
#'   the usual cause): the networks stand alone. A numeric predictor of 3 to 10 values (a grade, a score, a small count) may act
#'   through one value alone, which a slope cannot follow: the linear model is then fitted
#'   twice, once as above and once also reading a step at each of its values (1 above, 0
#'   below), the values of fewer than 20 rows joined to the next, where at least three groups
#'   of values remain and the model with the steps has at most 100 coefficients (beyond that,
#'   the many steps of data of many such columns isolate rare values and their fit does not
#'   converge); the model with the steps is kept where a blend of it has less loss on
#'   the validation rows than every blend of the model without them
#'   (`fit$members[[i]]$linear$steps`). The printed fit gives the share, the columns stepped, or
#'   why no network is blended. `FALSE` keeps the networks alone.
#' @param balance Shift the output bias after training so that the fit predicts, on the data it
#'   was given (validation rows included), the observed total: `sum(w * fitted(fit))` equals
#'   `sum(w * y)` with the case weights `w`, per output column (gaussian, poisson) or per class
#'   (binomial, multinomial), as a [stats::glm()] with an intercept does. Each network is
#'   shifted, so their average is balanced too; offsets stay as given, and a bagged network is
#'   balanced on the user's case weights, not on its bootstrap. The shift is kept in the
#'   network (or, when the network's blend is the linear model alone, in that model's
#'   intercept: see `linear_blend`), so [predict.tessarok()] uses it. Survival fits are left as they are: a Cox fit's
#'   Breslow baseline balances its events already, and the discrete-time model, fitted by a
#'   Brier score, has no such equation. `FALSE` keeps the output bias as training left it.
#' @param weights Non-negative case weights: a numeric vector with one weight per row, or the
#'   name of a column of the data, which is then not used as a predictor (with a recipe, give
#'   it a role other than predictor). `NULL` for none. As in [stats::glm()], the column may be
#'   written bare (`weights = trials` is `weights = "trials"`), and an expression of columns
#'   (`weights = trials / 2`) is evaluated among them.
#' @param offset A known term added to the output before the output activation (for example the
#'   log exposure of a Poisson model): a numeric vector with one value per row, a matrix with one
#'   column per output, or the name of a column of the data. Formula `offset()` terms are added
#'   to it. A named column is looked up in `new_data` at prediction time; numeric values must be
#'   given again to [predict.tessarok()]. Offsets, formula terms included, must be finite.
#'   With a formula, an expression of columns (`offset = log(exposure)`, as [stats::glm()]
#'   takes it) is added to the formula as its `offset()` term, which new rows evaluate again,
#'   and a bare column (`offset = log_exposure`) names it.
#'   With a recipe, columns given the role `"offset"`
#'   (`recipes::update_role(log_exposure, new_role = "offset")`) are offsets too, added up with
#'   the others and read from `new_data` through the recipe at prediction. A tidymodels
#'   workflow passes only predictors and outcomes to its model, so there such a role is an
#'   error: keep the column a predictor in the recipe and name it with the engine argument
#'   `offset`, which takes it out of the predictors.
#' @param groups Names of factor (or character) columns of the data that get one learned output
#'   term per level, shrunk towards zero by `group_penalty` (one column may be written bare,
#'   `groups = g`). These columns are not used as predictors. With a recipe, give them a role
#'   other than predictor.
#' @param group_penalty L2 penalty on the group terms, one value or one per group column: the
#'   penalty times the mean squared group term is added to the loss.
#' @param time_grid For survival families, increasing times. With `"discrete_survival"` the
#'   network predicts one hazard per interval of the grid and its loss is the
#'   inverse-probability-of-censoring weighted Brier score at the grid times; for both survival
#'   families it is the default set of times of survival predictions. `NULL` uses the observed
#'   event times at the 5%, 10%, ..., 95% quantiles.
#' @param ensemble Number of networks to fit. `NULL` (the default) fits as many as a budget of
#'   45 000 rows of 20 numeric predictors allows, from ten down to three: ten on such data of up
#'   to 4 500 rows, five at 9 000, three at 15 000 (wider data counts its rows as that many
#'   times more); two on up to 20 000 rows and one on larger data; on wide data where three
#'   would take too long, fewer, down to one (see "Why the defaults are what they are"). Set `ensemble = 1` for a single network on any data. With more than one, the
#'   fit is an ensemble whose networks differ in their random draws (initial weights,
#'   validation rows, batch order, dropout); predictions average theirs on the response scale
#'   (means, probabilities, hazards and survival curves; classes come from the averaged
#'   probabilities) and the `"link"` and `"lp"` types average the members' linear predictors.
#'   Member seeds are drawn from R's generator first, and member `i` trains exactly as the
#'   single fit that `set.seed(fit$ensemble$seeds[i])` and `ensemble = 1` give. With validation
#'   rows, the members then return their parameters at one epoch, the least of their mean
#'   validation loss over the epochs the longest of their runs lasted, a member that stopped
#'   earlier counting its last loss for each epoch after: a member whose own best epoch is
#'   another trains again with its seed, which repeats its first run, and stops after that
#'   epoch (its record keeps the losses of the longer of its runs, and that epoch as its best).
#'   They share the
#'   share of `linear_blend`, chosen on all their validation rows: see [ensemble_members()]. When a `future` plan is set (and future.apply is installed), the
#'   members are fitted in parallel, with the same results as in sequence.
#' @param bag Fit each network to a bootstrap of the rows: the member first draws its
#'   validation rows as usual, then how often each of the other rows (those of positive weight)
#'   enters, as many draws as there are such rows, and these counts (times any `weights`) become
#'   its case weights, so the data is never copied. The validation rows keep their own weight:
#'   each network is judged on all of its held-out rows, which it never trained on.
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
#' * `batch_size = NULL`, 32 rows for every family, Cox included: batches of 128 (risk sets
#'   closer to the full likelihood) did not raise the concordance of the Cox data sets beyond
#'   the spread between seeds, and cut the number of steps per epoch on the small ones. On more
#'   than 16 000 rows (counted as for `ensemble`: data wider than 100 inputs count theirs as
#'   more) batches are of 128: on ten data sets of 10 000 to 20 000 rows (`bench/large_data.R`)
#'   they scored better than 32 on seven (`mlbench::LetterRecognition`'s 26 classes: log-loss
#'   0.108 against 0.120) and worse on three by 0.2 to 0.6%, in the same time or up to a third
#'   less; on 11 600 rows of 61 inputs they were 0.9% worse.
#' * `validation = 0.1`: a share of 0.2 made the early-stopping signal steadier but left fewer
#'   rows to train on, which cost more than it gave on the small data sets.
#' * `batch_norm = FALSE` and `ema_decay = 0`: neither helped consistently (each lost on
#'   about as many data sets as it won), and both cost time.
#' * `ensemble = NULL`: as many networks as 45 000 rows of 20 numeric predictors make room for
#'   (the inputs of the network's first layer: a numeric column counts five with its bins, a 0/1
#'   column one, a factor one per level present, and data wider than 100 inputs count their rows
#'   as that many times more), from ten down to three; two on up to 20 000 rows, one on more.
#'   Three is the floor only up to 100 000 such rows: on wide data three networks took past the
#'   time a default fit may take (on one core, 10 000 rows of 200 numeric columns 17 s, of
#'   `modeldata::hotel_rates`' 430 inputs of factors and bins 13 s), and there the fit has as
#'   many networks as that ceiling holds (hotel rates: two, 8.6 s, test RMSE 1.0% above three's;
#'   one network was 4.6% above).
#'   Averaging three networks first lowered the test error on 15 of 16 data sets (by 10-20% on
#'   boston, vehicle, glass and satellite, by 1-7% on most others, concordance up by
#'   0.005-0.04), for three to four times the time of one. The gain shrinks as the data grow and
#'   the time grows with them: at 20 000 training rows two networks scored within 0.4% of three,
#'   three networks of 15 000 rows take about as long as two of 20 000 (7 to 9 seconds on one
#'   core for 20 predictors), and past 20 000 rows one network takes long enough on its own.
#'   Below 15 000 rows the same time makes room for more networks, and on small data they pay
#'   most: over 10 random splits of each of the benchmark's 24 data sets of up to 3 000 rows,
#'   ten networks (with the Cox share judged as under `linear_blend`) lowered the mean test
#'   error against three on 22 of them (iris' log-loss 0.226 to 0.119, ionosphere's 0.215 to
#'   0.150, glass' 0.850 to 0.758, cpus' RMSE 0.166 to 0.154, insurance's deviance 1.219 to
#'   1.091; biochemists' deviance 1.811 to 1.813; ames, wide enough to keep three, unchanged)
#'   and raised the concordance of all six Cox sets (by 0.0005 to 0.008). On 30 small data
#'   sets that ship with R and were never used to choose a default (`bench/small_data.R`, 12
#'   splits each), the mean test error against the family's linear model fell from 14.9% to
#'   17.9% below it, the sets more than 2% behind it
#'   went from five to three, and the concordance against `coxph()` went from 0.0031 below it to
#'   0.0011 below. Against every contender of the benchmark, on the mean figures over those
#'   splits, the default became the best of all on 14 of the 24 sets instead of 8 and came within
#'   5% of the best on 21 instead of 16; on the 30 sets, on 10 instead of 4 and 19 instead of 16.
#'   Ten networks take under a second on 1 000 rows on one core; on 4 400 rows of
#'   150 numeric predictors, which keep three, ten took three times as long. Ten hold out
#'   three times the validation rows that three do, on which the blend's share is chosen: it
#'   then keeps more of the networks (on the 24 sets a mean share of 0.64 instead of 0.52). On
#'   the benchmark's one fixed split the wins are fewer (best of all contenders on 13 sets of
#'   32 instead of 14, within 5% of the best on 24 instead of 25, more than 2% behind the linear
#'   model on 3 instead of 1: iris, seatbelts and veteran, each of which the ten networks do
#'   better than three over the 10 splits). A fit of several networks is the same kind of object
#'   as a fit of one, and every method covers it: see [ensemble_members()] for its networks.
#' * One stopping epoch for the networks of an ensemble (see `validation`), where each holds out
#'   fewer than 200 rows, and the blend's share of least loss (see `linear_blend`). A network
#'   stopped at its own best epoch of a handful of validation rows stops where those rows
#'   happened to score best, and its loss there is below what it scores on new rows: judged by
#'   it, the networks had won blend shares that the linear model deserved, and a rule that took
#'   the share nearest the linear model within one standard error had been making up for that.
#'   Over random splits of the benchmark's 24 sets of up to 3 000 rows (10 each) and of 30
#'   small sets that ship with R (12 each), one epoch for all and the least-loss share together
#'   left no set more than 2% behind the linear model (there had been 2 and 3: insurance,
#'   breast_cancer; rock, insectsprays, kidney), brought the default within 5% of the best
#'   contender on 22 and 24 sets (21 and 22 before) and made it the best on 16 and 11 (15 and
#'   12); the mean error moved by -0.7% and -0.9% (iris -13%, insurance -9%, breast_cancer
#'   -7%, rock -5%, ships -15%; penguins +12%, cpus +3%, boston +2.5%). Each alone did less:
#'   one epoch for all with the one-standard-error share cut the shares too far (best of all on
#'   13 and 10), and the least-loss share with each network's own epoch left 1 and 5 sets
#'   behind the linear model. With 200 validation rows or more a network's own curve is steady enough:
#'   there one epoch for all cost diamonds 11% and satellite 5% on the fixed split, and the
#'   second runs would double the time of the largest fits. Small fits take up to a third
#'   longer (500 rows of 20 predictors 0.4-0.9 s before, 0.5-1.2 s now, on one core): the
#'   networks whose own best epoch was another run again. On the benchmark's fixed split
#'   the default is now the best of all contenders on 13 of 32 sets, within 5% of the best on
#'   25, and more than 2% behind the linear model on 2 (iris, penguins).
#'   The mean validation loss was first taken over the epochs all networks ran, so the network
#'   that stopped first, whose handful of rows happened to turn early, ended every network's
#'   choice there; a network that stopped now counts its last loss for each epoch after (its
#'   best being no lower, that argues for no later epoch). Over the same splits: concrete's RMSE
#'   -3.2% (now within 5% of tuned boosting), boston's -2.5%, cpus' -3.7%, and the benchmark's
#'   mean error -0.5%; on the 30 sets that ship with R the mean moved by less than 0.1%: the
#'   crabs' sexes -3.6%, epilepsy -2.5%, ships +6.8% (+5.3% over 40 splits). A fit whose networks
#'   train on takes longer (concrete's 1 030 rows: 1.8 s to 2.1 s).
#' * Training starts from the model without predictors (kept in the output bias), so that an
#'   early stop can never leave a network worse than the marginal rates.
#' * `linear_blend = TRUE`: measured on 32 data sets (the two largest cut to 12 000 rows, 3
#'   seeds), against the networks alone. It helped most where the data are small or the signal
#'   close to linear: iris' log-loss 0.218 to 0.064, penguins' 0.0034 to 0.0014, seatbelts'
#'   Poisson deviance -18%, insurance's -10%, ames' RMSE -3.7%, veteran's concordance +0.016,
#'   colon's +0.007; elsewhere it moved the error by less than 2% either way, except glass
#'   (+5%) and satellite (+3%), where the networks are far ahead of `multinom()` and a few
#'   validation rows sometimes chose a share below 1. Against the best of linear models,
#'   nnet, random forests and LightGBM (with defaults and a small grid), the default came
#'   within 5% (concordance: 0.01) of the best on 22 of the 32 sets instead of 19, and fell
#'   behind the linear model by more than 2% on 5 instead of 7 (all of 64 to 532 rows).
#'   Those five each chose their shares on 4 to 17 validation rows, whose least loss follows
#'   their noise. Taking the share nearest the linear model within one standard error of the
#'   least loss, rather than the least, then helped the small sets (insurance's deviance -16%,
#'   seatbelts' -7%, iris' log-loss 0.064 to 0.021, breast_cancer's -5%, penguins' -17%) and
#'   cost where the networks are ahead but a blend with less of them scores as well on the
#'   validation rows (vehicle +10%, glass +16%, cpus +9%, motorcycle +5%, boston +4%): best of
#'   all contenders on 11 sets instead of 8, within 5% on 23 instead of 22, more than 2% behind
#'   the linear model on 2 (iris, seatbelts) instead of 5. Choosing only between the linear
#'   model and the best share by the same rule changed less either way (best on 9, within 5%
#'   on 23, behind the linear model on 4). Choosing one share for the three networks of the
#'   default fit, by the same rule on the validation rows of all three (each network's blend on
#'   its own rows), then helped on most sets: glass' log-loss -18%, vehicle's -9%, iris' 0.021
#'   to 0.0139 (the linear model's), penguins' -53%, boston's RMSE -5%, cpus' -5%,
#'   breast_cancer's log-loss -4%, insurance's deviance -4%; it cost quine's deviance +3%,
#'   pima's log-loss +2%, seatbelts' deviance +1.5% and veteran's concordance 0.005. Best of all
#'   contenders on 11 sets, within 5% on 23, more than 2% behind the linear model on 2 (pima,
#'   seatbelts). Choosing per fit between no bins and four bins of `numeric_bins` by the same
#'   rule gained on threshold data but doubled the time of every fit and cost iris and boston:
#'   not taken. A Cox blend's loss is a partial likelihood, formed within risk sets: judged
#'   within each network's own tenth of the rows, a data set of a few hundred rows leaves risk
#'   sets of a handful. The validation rows of all the networks now form one set of risk sets,
#'   each row at the blend of the network that did not train on it (each network's links
#'   centred, since a Cox network's output bias is arbitrary): with ten networks, over 12
#'   splits of 7 small survival data sets that ship with R, the concordance came from 0.0033
#'   below `coxph()`'s on average to 0.0011 below (kidney, diabetic and melanoma gained most,
#'   rats lost 0.0013), and on the benchmark's six Cox sets it moved by at most 0.0018.
#'   Where the classes are separable the linear model has no maximum-likelihood fit, and it
#'   was first left out: blended, its certainty had followed its failures on test rows (crabs'
#'   sexes from five measurements, over 12 splits: log-loss 0.460, the networks alone 0.093,
#'   nnet 0.102; four crab groups 0.460 against 0.140, penguins 0.022 against 0.0069, vehicle
#'   -3.8%), and where the fit exists nothing changes. The ridge fit with its penalty chosen by
#'   cross-validation (see `linear_blend` above) then gave those sets a linear model to fall
#'   back on again, over the same splits: crabs' sexes 0.093 to 0.083, the crab groups 0.140
#'   to 0.097, cars93's six types 0.573 to 0.506 (nnet 0.491), iris 0.131 to 0.110, penguins
#'   -6.5%, at a cost of 0.4% to 4.5% where many columns and few rows make it a weak model
#'   (glass, breast_cancer, ionosphere, sonar). Poisson counts that vanish on a level are the
#'   same fault: on one of 12 splits of the 34 ships, a level without incidents among the
#'   training rows had incidents among the test rows, and `glm()`'s test deviance was 266 (1.3
#'   to 4.7 on the others); the ridge fit there took the default from 37.5 to 19.7 (ranger
#'   6.9), and its mean over the splits from 5.5 to 4.0, with no other Poisson set of the
#'   benchmarks changed. With ten networks, the pooled Cox share and
#'   the ridge fit for separable classes together (before the one stopping epoch below), the
#'   default was the best of all contenders over the splits on 15 of the 24 sets and 12 of
#'   the 30, and within 5% of the best on 21
#'   (not breast_cancer, iris, insurance) and 22; on the benchmark's one fixed split it was the
#'   best on 12 of 32, within 5% on 23, and more than 2% behind the linear model on 4 (iris,
#'   seatbelts, penguins, veteran, each better than before over the splits).
#'   The share was first one of 0, 1/4, 1/2, 3/4 and 1; chosen among tenths on the validation
#'   rows of all the networks, over the same splits, it did better on 39 of the 54 sets and
#'   worse on 15, none by more than 2.5% (ships -2.5%, iris -1.5%, cpus +1.3%): iris came
#'   within 5% of nnet, and the default was the best of all on 29 sets instead of 27.
#'   The ridge fit as the gaussian, binomial and multinomial linear model wherever it has up to
#'   100 coefficients, not only for separable classes, over the same splits: mtcars -7.3%,
#'   uscrime -4.7%, breast_cancer -5.5%, attrition -2.0%, low_birthweight +1.3% and no set
#'   worse by more; the default was the best of all on 30 sets. The same for Poisson counts
#'   whose maximum exists (better on four of ten sets, worse on six) and for the Cox model
#'   (concordance within 0.005 either way on all 13 sets, 0.001 on the mean) did not pay.
#'   Giving the network the linear predictor as an offset instead, so that it learns only what
#'   the linear model misses, did not pay. The blend costs one fit of the linear model per
#'   network and one on all rows: under a second on most data. On 20 000 rows of 20
#'   predictors and 5 classes, the multinomial model's three fits by multinom() took 3.6 of the
#'   fit's 10.8 seconds on one core; by Newton's method, which reaches the maximum-likelihood
#'   fit that multinom() often stops short of after its 100 iterations, they take about 1 of
#'   8 (vehicle's log-loss -7%, satellite's +3%, the other multinomial sets, whose classes are
#'   separable or whose Hessian is singular, unchanged). The discrete-time model, first left
#'   alone (no linear model of R's is fitted by its Brier score), is blended with the logistic
#'   model of its interval hazards: on flchain (7 871 rows, 3 seeds) the concordance rose from
#'   0.785 to 0.790 (coxph 0.792, the best contender
#'   0.796) and the integrated Brier score fell from 0.0777 to 0.0773, every network keeping 3/4
#'   of itself, for 8.2 seconds a fit instead of 5.0.
#'   The linear model with steps at the values of few-valued predictors, where the validation
#'   rows prefer it: the two diabetic retinopathy sets that ship with survival, whose risk grade
#'   acts through grade 10 alone, gained 0.034 and 0.021 of concordance over their 12 splits
#'   (0.616 to 0.650, 0.639 to 0.660; `coxph()` 0.614 and 0.634, gbm's boosting 0.667 and
#'   0.669), attrition's log-loss fell 2.8% (on the fixed split 4.3%), and no other set of the
#'   54 moved by more than 0.5% or 0.002 (on the fixed split diamonds +1.0%, gbsg -0.006).
#'   Given as factors to every fit instead, networks and linear model alike, the values cost
#'   the claims table 16%, esoph 8% and lung 0.025 of concordance.
#' * `numeric_bins = 4` (for a network with hidden layers): four bins of each numeric predictor,
#'   against none (32 data sets, 3 seeds, the shared blend share as above), helped most where
#'   trees lead, on thresholds: ionosphere's log-loss -23%, sonar's -13%, glass' -12%,
#'   diamonds' RMSE -11%, concrete's -11%, hpc's log-loss -9%, satellite's -6%, penguins' -29%,
#'   seatbelts' deviance -4%, gbsg's concordance +0.012. It cost on some smooth data: boston's
#'   RMSE +16%, vehicle's log-loss +19%, ozone's RMSE +4.5%, iris' log-loss 0.014 to 0.031 (one
#'   or two of its 37 test rows), lung's concordance -0.009. Best of all contenders on 15 sets
#'   instead of 11, within 5% of the best on 24 instead of 23, more than 2% behind the linear
#'   model on 1 (iris) instead of 2 (pima, seatbelts). With bins chosen per fit by the blend's
#'   rule, or per network, the small sets lost more (glass +45% with a share per network).
#'   Eight bins did no better than four. A bin holds at least 20 rows: a 2-fold tuning of 32
#'   rows (16 training rows) cut into four bins predicted worse than no predictors. The first
#'   layer grows with the bins, and so does the time: a default fit of 20 000 rows of 20
#'   predictors on one core takes 13.7 s instead of 12.4 (gaussian), 13.8 instead of 7.9
#'   (binomial), 18.2 instead of 14.3 (5 classes), 13.9 instead of 9.7 (Poisson), 15.9 instead
#'   of 11.1 (Cox) (`bench/README.md`, "Time of a default fit"; since then, copying each epoch's
#'   rows in order took 5-17% off the networks' time, and drawing the dropout masks directly
#'   from R's uniform generator another 4-10%). The bins were kept for what they
#'   gain on held-out data; `numeric_bins = 0` is the faster fit. A predictor of no more than
#'   twice as many values as bins was first left uncut, and read as one slope: the risk grade
#'   (6 to 12) of two diabetic retinopathy data sets, whose grade 10 has about twice the hazard
#'   of the others, left the default 0.06 and 0.04 of concordance below gbm over many splits
#'   (`coxph()` with the grade as a factor: 0.656 against 0.614 as a slope). Cut like the other
#'   predictors (a bin of fewer than 20 rows merged with the next), over the splits of 54 small
#'   data sets: retinopathy +0.012, diabetic +0.009, cars93's types -5%, esoph -2.3%,
#'   low_birthweight -1.6%, and no set worse by more than 2% (cpus) or 0.006 of concordance
#'   (lung over 10 splits; -0.001 over 30).
#' * `balance = TRUE`: with and without it, the held-out error was lower or equal on 7 of 9 data
#'   sets and within 1% on all but one (breast_cancer's log-loss, 0.082 against 0.085). What it
#'   changes is the total: on 51 000 car insurance policies with 7% claims, one network's
#'   predicted total of claims moved from -6% to +8% with the seed (best epochs 2 to 11);
#'   balanced, it equals the training total for every seed. Larger validation shares, longer
#'   training and three networks narrowed that spread less and changed the held-out deviance
#'   by 0.25% at most, so they did not become defaults.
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
  # R dispatches on the first argument given when `x` is missing, whatever its name: with
  # `data = d` first, a formula given as `formula = f` would reach the data frame method.
  if (missing(x)) {
    local_user_frame()
    return(eval.parent(call_with_data_first(match.call())))
  }
  UseMethod("tessarok")
})

# The call with its `formula =` or `recipe =` argument moved to the front, unnamed, where the
# generic dispatches on it; the methods then match every other argument by name as given.
call_with_data_first <- function(call) {
  given <- intersect(c("formula", "recipe"), names2(call))
  if (length(given) != 1L) {
    abort_arg(c(if (length(given)) "Give either {.arg formula} or {.arg recipe}, not both." else
                  "{.fn tessarok} needs the data to fit.",
                i = "Give {.arg formula} and {.arg data}, {.arg x} and {.arg y}, or {.arg recipe} and {.arg data}, named in any order."))
  }
  arguments <- as.list(call)
  at <- match(given, names2(call))
  as.call(c(arguments[1L], unname(arguments[at]), arguments[-c(1L, at)]))
}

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
  check_dots_known(dots_names(...), fit_argument_names, "tessarok")
  if (missing(data) || !is.data.frame(data)) {
    abort_arg("{.arg data} must be a data frame holding the variables of {.arg formula}.")
  }
  with_offset_term <- formula_with_offset_term(formula, substitute(offset), data)
  if (!is.null(with_offset_term)) {
    formula <- with_offset_term
    offset <- NULL
  }
  arguments <- given_fit_arguments(data = data)
  check_formula_specials(formula, arguments$family)
  check_column_names_usable(names(data), "data",
                            read = formula_columns(formula, data, side_columns(arguments)))
  molded_data <- data_without_side_columns(formula, data, side_columns(arguments))
  check_has_rows(molded_data, "data")
  predictors <- formula_predictors(formula, molded_data)
  molded_data <- without_empty_levels(molded_data, predictors)
  check_predictor_levels(molded_data[predictors], "data")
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
  check_dots_known(dots_names(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments(data = x)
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
  check_dots_known(dots_names(...), fit_argument_names, "tessarok")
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
  check_dots_known(dots_names(...), fit_argument_names, "tessarok")
  arguments <- given_fit_arguments()
  if (missing(data) || !is.data.frame(data)) {
    abort_arg("{.arg data} must be a data frame to prepare the recipe with.")
  }
  check_has_rows(data, "data")
  processed <- hardhat::mold(x, data)
  check_predictor_levels(processed$predictors, "data", "recipe")
  fit_processed(processed, source = data, labels = c(x = "data", y = "data"),
                arguments = arguments, call = match.call())
})

fit_xy <- function(x, y, source, arguments, call) {
  if (missing(y)) abort_arg("{.arg y} is missing: give the response, one entry per row of {.arg x}.")
  if (NROW(y) != nrow(x)) {
    abort_arg("{.arg y} has {NROW(y)} entries but {.arg x} has {nrow(x)} rows.")
  }
  check_has_rows(x, "x")
  check_predictor_levels(x, "x", "x")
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
