#' Predict with a fitted network
#'
#' New rows go through the preprocessing of the fit: the stored hardhat blueprint (or recipe),
#' the one-hot encoding of factors and the training standardisation. Offsets and group columns
#' of the new rows are read from `new_data`; group levels not seen in training, and missing
#' ones, get no group term, with a warning naming them. Numbers given for a group column whose
#' training levels are not numbers (a factor's integer codes) are an error.
#'
#' @section Gaps in new rows:
#' One rule holds for every interface:
#' * A missing or infinite value of a numeric (or logical) predictor is an error naming the
#'   rows and columns, whatever else the row holds. So is a missing or infinite offset.
#' * A factor value not seen in training (a new level, a level of the training factor that no
#'   training row had, or a missing value), including the value of a factor made inside the
#'   formula, gives a warning naming the columns and values, and its
#'   indicator columns take the training level frequencies: the row is predicted as an average
#'   over the training levels.
#' * Numbers (such as integer codes) given for a column that was a factor in training are an
#'   error: convert them with [factor()] using the training levels.
#'
#' With a recipe, `new_data` goes through the recipe first, so its steps (imputation, handling of
#' novel levels) act before the rule above: only values still unseen after the recipe are filled,
#' and warned about.
#'
#' @section Rows far from the training rows:
#' Beyond the rows it was trained on, a network continues its last linear pieces without bound,
#' and through a log link (Poisson means, Cox risks) its predictions would grow exponentially.
#' So each network's output (before its activation, offsets left out) is held within its least
#' and greatest value on the training rows widened by half their spread on either side: a
#' network whose training rows got log means from 3 to 4.5 gives new rows log means from 2.25 to
#' 5.25. Rows within those bounds, the training rows among them, are predicted as the network
#' gives them. The linear model a network is blended with (`linear_blend`) carries its trend on
#' beyond the training rows as [stats::lm()] and [stats::glm()] do, but for Poisson fits, where
#' that trend in the log mean grows exponentially: there it is held the same way.
#'
#' @param object A fit returned by [tessarok()].
#' @param new_data A data frame (or matrix) with the predictor columns of the training data,
#'   and the offset and group columns when the model uses them.
#' @param type The kind of prediction:
#'   * `"numeric"`: the predicted mean (gaussian, poisson); a matrix for several outputs.
#'   * `"class"`: the most probable class, a factor (binomial, multinomial).
#'   * `"prob"`: class probabilities, a data frame with one column per level.
#'   * `"link"`: the output before its activation (the log mean for poisson, the logits for the
#'     classifiers, the logit hazards of the grid intervals for discrete-time survival).
#'   * `"lp"`: the linear predictor of a Cox model, centred at the training mean as
#'     [survival::coxph()] reports it.
#'   * `"risk"`: the relative risk of a Cox model. For one network it is `exp()` of its
#'     `"lp"`. An ensemble averages its networks on the response scale, so its risk is the mean
#'     of the networks' `exp(lp)`, while its `"lp"` is the mean of their linear predictors:
#'     `risk` is then at least `exp(lp)`, and equal to it only where the networks agree.
#'   * `"survival"`: survival probabilities, a matrix with one row per row of `new_data` and one
#'     column per time of `times`.
#'
#'   `NULL` gives `"numeric"`, `"class"`, `"lp"` and `"survival"` for gaussian and poisson,
#'   the classifiers, Cox and discrete-time survival fits respectively.
#' @param times Times at which to evaluate survival curves; by default the time grid of the fit.
#'   Curves are step functions: for the discrete-time model survival is 1 before the first grid
#'   time and keeps each grid time's value until the next; for Cox models they follow the
#'   Breslow baseline hazard estimated at fit time.
#' @param offset Offset values of the new rows, for a model fitted with numeric offset values,
#'   which needs them. Any other model refuses them: one fitted with an offset column or
#'   `offset()` terms reads its offsets from `new_data`, and one fitted without an offset has
#'   no use for them.
#' @param ... Not used; must be empty.
#' @param newdata Another name for `new_data`, the one [stats::predict()] uses for most models
#'   (and model-agnostic tools such as explainers pass); give one of the two.
#'
#' @return A numeric vector (or matrix), a factor, a data frame of probabilities, or a survival
#'   matrix, as described under `type`, with one row per row of `new_data`.
#' @examples
#' set.seed(1)
#' fit <- tessarok(Species ~ ., data = iris, hidden = 8, epochs = 20, learning_rate = 0.01)
#' predict(fit, iris[c(1, 51, 101), ])
#' predict(fit, iris[c(1, 51, 101), ], type = "prob")
#'
#' library(survival)
#' fit <- tessarok(Surv(time, status == 2) ~ age + sex + ph.ecog,
#'                 data = na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")]),
#'                 family = "discrete_survival", hidden = 8, epochs = 20)
#' predict(fit, lung[1:3, ], times = c(180, 365, 730))
#' @export
predict.tessarok <- function(object, new_data, type = NULL, times = NULL, offset = NULL, ...,
                             newdata) {
  local_user_frame()
  check_dots_known(dots_names(...), prediction_argument_names, "predict",
                   topic = "tessarok::predict.tessarok")
  object <- checked_fit(object)
  # `newdata` is the name predict() takes for most models in R, and the one model-agnostic tools
  # (explainers, permutation importance) pass.
  if (!missing(newdata)) {
    if (!missing(new_data)) {
      abort_arg("Give the rows to predict once, as {.arg new_data} or as {.arg newdata}, not both.")
    }
    new_data <- newdata
  }
  # `predict(fit)` is how other models in R give the predictions on their training rows.
  if (missing(new_data)) {
    abort_arg(c("{.arg new_data} is missing: give the rows to predict.",
                i = "The predictions on the training rows are {.code fitted(fit)}."))
  }
  types <- family_of(object$family)$prediction_types
  type <- check_prediction_type(type %||% types[[1L]], types)
  if (!is.null(times)) {
    if (type != "survival") abort_arg("{.arg times} applies to {.code type = \"survival\"} only.")
    times <- check_times(times)
  }
  predict_rows <- function(rows, rows_offset) {
    design <- new_design(object, rows)
    offsets <- prediction_offset(object, design, rows_offset, nrow(design$x))
    groups <- prediction_group_index(object$groups, design$data)
    fit_prediction(object, design$x, offsets, groups, type, times)
  }
  predict_in_chunks(new_data, offset, predict_rows)
}

# The types that predict() takes for lm(), glm() and multinom() fits, and what gives the same
# predictions here, in order of preference among a family's types: glm's "response" is the
# mean, or for a binomial fit the event's probability.
habitual_prediction_types <- list(response = c("numeric", "prob"), probs = "prob", raw = "prob")

check_prediction_type <- function(type, types) {
  known <- is.character(type) && length(type) == 1L && !is.na(type)
  same <- if (known && !type %in% types) intersect(habitual_prediction_types[[type]], types)
  if (length(same)) {
    abort_arg(c("{.arg type} must be one of {.or {.val {types}}}.",
                x = "It is {.val {type}}, the name other model functions give it.",
                i = "Here those predictions are {.code type = \"{same[[1L]]}\"}."))
  }
  check_choice(type, "type", types)
}

# Rows that one pass of the R layer prepares. A pass holds its rows' design matrix besides the
# data; larger data is predicted a chunk at a time, so that the memory used beyond the data and
# the result stays bounded however many rows there are. A multiple of the native routine's row
# block, so that chunks split the rows where its blocks do.
prediction_chunk_rows <- function() {
  getOption("tessarok.prediction_chunk_rows", default_prediction_chunk_rows)
}

# Runs predict_rows() on consecutive chunks of the rows (and of numeric offsets) and binds the
# results. The last chunk takes the remainder: a chunk of a few rows would let the matrix
# library switch to other kernels and round differently from one pass. A chunk that warns or
# fails concerns particular rows: the rows are then predicted in one pass instead, so that
# messages count rows and levels over the whole data.
predict_in_chunks <- function(new_data, offset, predict_rows) {
  n <- NROW(new_data)
  size <- prediction_chunk_rows()
  n_chunks <- n %/% size
  if (n_chunks < 2L) return(predict_rows(new_data, offset))
  chunk_of <- function(k) {
    rows <- seq.int((k - 1L) * size + 1L, if (k == n_chunks) n else k * size)
    piece <- predict_rows(new_data[rows, , drop = FALSE], offset_rows(offset, rows))
    # The chunk's intermediate copies are garbage now; a collection of the young generation
    # frees them before the next chunk makes its own, instead of letting them pile up.
    gc(full = FALSE)
    piece
  }
  pieces <- tryCatch(lapply(seq_len(n_chunks), chunk_of),
                     warning = function(w) NULL, error = function(e) NULL)
  if (is.null(pieces)) return(predict_rows(new_data, offset))
  bind_rows_of(pieces)
}

# Predictions of consecutive chunks as the one result of all their rows: vectors and factors
# joined, matrices and data frames stacked (row names numbered afresh, as one pass numbers them).
bind_rows_of <- function(pieces) {
  first <- pieces[[1L]]
  if (!is.matrix(first) && !is.data.frame(first)) return(do.call(c, pieces))
  out <- do.call(rbind, pieces)
  if (is.data.frame(out)) rownames(out) <- NULL
  out
}

offset_rows <- function(offset, rows) {
  if (is.null(offset)) return(NULL)
  if (is.matrix(offset)) offset[rows, , drop = FALSE] else offset[rows]
}

# Predictions of type `type` for rows already prepared: `x` standardised, `offsets` a matrix
# (or NULL) and `groups` the 0-based level indices of the group columns. The networks' values
# are averaged on the response scale (means, probabilities, risks, survival curves; classes come
# from the averaged probabilities) or, for "link" and "lp", on the linear scale.
fit_prediction <- function(object, x, offsets, groups, type, times = NULL) {
  values <- lapply(object$members, member_prediction, object = object, x = x,
                   offsets = offsets, groups = groups, type = type, times = times)
  presented_prediction(object, average_of(values), type)
}

# The mean of the networks' values: predictions, fitted values and cumulative hazards.
average_of <- function(values) Reduce(`+`, values) / length(values)

# One network's values of `type`, as a numeric vector or matrix on the scale they are averaged
# on: class probabilities stand for "class", with one column per level.
member_prediction <- function(member, object, x, offsets, groups, type, times) {
  # The identity output code gives any network's output before its activation.
  run <- function(output_code = output_codes[["identity"]]) {
    # Given as the call, the network is run only where the blend uses it (member_link()).
    link <- member_link(member,
                        bounded_link(network_link(member$network, x, object$options,
                                                  offsets, groups),
                                     member$network_range, offsets),
                        x, offsets)
    activated_output(link, output_code)
  }
  family_of(object$family)$predict(run, member, object, type, times)
}

# Averaged values in the form predict() returns for `type`.
presented_prediction <- function(object, values, type) {
  family_of(object$family)$present(object, values, type)
}

# Class probabilities (one column per level) as predict() returns them: a data frame of
# probabilities, the most probable class, or for "link" the logits.
present_classes <- function(values, levels, type) {
  if (type == "link") return(as_output(values, levels))
  colnames(values) <- levels
  if (type == "prob") return(as.data.frame(values, optional = TRUE))
  factor(levels[max.col(values, ties.method = "first")], levels = levels)
}

prediction_argument_names <- c("new_data", "type", "times", "offset", "newdata")

# Offsets of new rows, assembled as at fit time: formula terms and the recipe's offset columns
# from new_data, then either the
# `offset` given here (for a fit given numeric offsets, which prediction cannot know), or the
# named offset column of new_data. An `offset` the fit had no use for is refused rather than
# added to a model that never learned with it.
prediction_offset <- function(object, design, offset, n) {
  source <- object$offset
  parts <- list(if (isTRUE(source$formula)) design$formula_offset,
                if (length(source$role)) design$recipe_offset)
  if (!is.null(offset)) {
    check_offset_wanted(source)
    check_offset_values(offset, n, "offset")
    parts <- c(parts, list(offset))
  } else if (!is.null(source$column)) {
    if (!source$column %in% column_names_of(design$data)) {
      abort_arg("{.arg new_data} lacks the offset column {.field {source$column}}.")
    }
    values <- column_of(design$data, source$column)
    check_offset_values(values, n, "new_data")
    parts <- c(parts, list(as.numeric(values)))
  } else if (isTRUE(source$supplied)) {
    abort_arg(c("{.arg offset} is missing: the model was fitted with numeric offset values.",
                i = "Give the offsets of the new rows as {.code predict(fit, new_data, offset = ...)}."))
  }
  offsets_on_network_scale(offset_matrix(parts, n, object$n_outputs), object$family,
                           object$outcome)
}

check_offset_wanted <- function(source) {
  if (isTRUE(source$supplied)) return(invisible())
  where <- if (!is.null(source$column)) {
    "The model reads its offset from the column {.field {source$column}} of {.arg new_data}."
  } else if (isTRUE(source$formula)) {
    "The model reads its offset from the {.code offset()} terms of its formula, in {.arg new_data}."
  } else if (length(source$role)) {
    "The model reads its offset from {.field {source$role}}, the recipe's column{?s} with the role {.val offset}, in {.arg new_data}."
  } else {
    "The model was fitted without an offset; fit one with {.arg offset} to use offsets."
  }
  abort_arg(c("{.arg offset} applies only to a model fitted with numeric offset values.",
              i = where))
}

as_output <- function(values, names) {
  if (ncol(values) == 1L) return(values[, 1L])
  colnames(values) <- names
  values
}

unscale_response <- function(z, outcome) {
  sweep(sweep(z, 2L, outcome$scale, "*"), 2L, outcome$center, "+")
}

# Survival at the grid times: the running product of (1 - hazard) over the intervals.
grid_survival <- function(hazards) {
  survival <- 1 - hazards
  for (j in seq_len(ncol(survival))[-1L]) survival[, j] <- survival[, j - 1L] * survival[, j]
  survival
}

cox_survival <- function(baseline, risk, times) {
  values <- exp(-outer(risk, baseline$cumhaz))
  step_survival(values, baseline$time, times)
}
