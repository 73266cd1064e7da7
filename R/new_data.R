# New rows at prediction time: through the blueprints of the fit to the numeric design matrix.
# One rule covers gaps in them. A factor value never seen in training (a new level, a missing
# value) has no indicator column of its own: its indicator columns take the training means, the
# level frequencies, with a warning. A missing or infinite number is an error naming its rows
# and columns, whatever else its row holds.

# The standardised design matrix of new rows, and the values of the formula's offset() terms
# and of the recipe's offset columns if the model has them. Every error comes before the warning
# about unseen factor values.
new_design <- function(object, new_data, arg = "new_data") {
  new_data <- as_new_data(new_data, arg)
  blueprint <- object$blueprint
  check_factor_types(new_data, blueprint, arg)
  # A recipe's own steps (imputation) act on missing values, so they are left to it: only what
  # is still unseen after the recipe, at the encoder below, is reported.
  from_recipe <- inherits(blueprint, "recipe_blueprint")
  first <- blank_unseen_levels(new_data, blueprint, missing_unseen = !from_recipe)
  forged <- forge_new_data(first$data, blueprint, arg)
  unseen <- if (from_recipe) list() else first$unseen
  stage <- list(blueprint = blueprint, data = first$data)
  predictors <- forged$predictors
  offset_terms <- forged$extras$offset
  offset_roles <- forged$extras$roles$offset
  forged <- NULL  # each copy of the rows dropped as soon as the next is made keeps the peak low
  if (!is.null(object$encoder)) {
    second <- blank_unseen_levels(predictors, object$encoder)
    if (from_recipe) second$unseen <- restore_given_values(second$unseen, first$unseen)
    unseen <- merge_unseen(unseen, second$unseen)
    stage <- list(blueprint = object$encoder, data = second$data)
    predictors <- forge_new_data(second$data, object$encoder, arg)$predictors
  }
  predictors <- distinct_column_names(predictors)
  columns <- names(object$scaling$center)
  check_training_columns(predictors, columns, arg)
  gaps <- !vapply(predictors[columns], all_finite, logical(1))
  if (any(gaps) && inherits(stage$blueprint, "formula_blueprint")) {
    unseen <- merge_unseen(unseen, check_frame_gaps(stage, arg))
    for (name in columns[gaps]) {
      values <- predictors[[name]]
      values[is.na(values)] <- object$scaling$mean[[name]]
      predictors[[name]] <- values
    }
  }
  # Only the columns that had gaps can still hold a missing or infinite value.
  check_finite_values(predictors[columns[gaps]], arg, "in the predictors")
  formula_offset <- formula_offset_values(offset_terms, blueprint, arg)
  recipe_offset <- recipe_offset_values(offset_roles, arg)
  warn_unseen(unseen, arg)
  list(x = scaled_design(predictors, object$scaling), formula_offset = formula_offset,
       recipe_offset = recipe_offset, data = new_data)
}

# New data as a data frame; a matrix without column names gets the names R gives such a
# matrix in as.data.frame(), the same names the fit gave its training matrix.
as_new_data <- function(new_data, arg = "new_data") {
  if (is.matrix(new_data)) {
    new_data <- as.data.frame(new_data, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(new_data)) {
    abort_arg("{.arg {arg}} must be a data frame or a matrix, not {.obj_type_friendly {new_data}}.")
  }
  if (nrow(new_data) == 0L) abort_arg("{.arg {arg}} has no rows.")
  new_data
}

# Training levels of the factor and character predictors a blueprint expects.
training_levels <- function(blueprint) {
  ptype <- blueprint$ptypes$predictors
  levels <- lapply(names(ptype), function(name) {
    if (is.factor(ptype[[name]])) levels(ptype[[name]]) else blueprint$levels[[name]]
  })
  names(levels) <- names(ptype)
  Filter(Negate(is.null), levels)
}

# Numbers where a factor was trained (say its integer codes) are refused before anything reads
# them as levels.
check_factor_types <- function(data, blueprint, arg) {
  levels <- training_levels(blueprint)
  for (name in intersect(names(levels), names(data))) {
    values <- data[[name]]
    if (!is.factor(values) && !is.character(values)) {
      abort_arg(c("Column {.field {name}} of {.arg {arg}} is {.obj_type_friendly {values}}, but the model was trained with a factor of levels {.val {levels[[name]]}}.",
                  i = "Convert it with {.code factor(values, levels = ...)} using the training levels."))
    }
  }
}

# Values of factor predictors that training never saw (new levels, and missing values unless
# `missing_unseen` is FALSE) are set to NA before forging, so that hardhat neither drops nor
# rejects them. `unseen` lists, per column, their rows and values as given.
# A trained factor column is given exactly the training levels, ordered or not as in training:
# hardhat refuses an ordered factor whose levels differ from the training ones (a subset of the
# rows, a factor rebuilt from them) and warns about new levels of any factor, which are then
# reported here once.
blank_unseen_levels <- function(data, blueprint, missing_unseen = TRUE) {
  unseen <- list()
  trained <- blueprint$ptypes$predictors
  levels <- training_levels(blueprint)
  for (name in intersect(names(levels), names(data))) {
    values <- data[[name]]
    known <- as.character(values) %in% levels[[name]]
    rows <- which(!known & (missing_unseen | !is.na(values)))
    if (length(rows)) {
      unseen[[name]] <- list(rows = rows, values = as.character(values[rows]))
    }
    if (is.factor(trained[[name]])) {
      data[[name]] <- factor(as.character(values), levels = levels[[name]],
                             ordered = is.ordered(trained[[name]]))
    } else {
      data[[name]][!known] <- NA
    }
  }
  list(data = data, unseen = unseen)
}

# A recipe meets values blanked before it as missing, and the encoder after it reports them:
# with the values given in `new_data` wherever the raw column held them.
restore_given_values <- function(unseen, given) {
  for (name in intersect(names(unseen), names(given))) {
    at <- match(unseen[[name]]$rows, given[[name]]$rows)
    unseen[[name]]$values[!is.na(at)] <- given[[name]]$values[at[!is.na(at)]]
  }
  unseen
}

# Unseen values found by a later stage, leaving out the rows an earlier stage already reported
# for the same column (the x/y interface meets its factors twice).
merge_unseen <- function(earlier, later) {
  for (name in names(later)) {
    new <- !later[[name]]$rows %in% earlier[[name]]$rows
    earlier[[name]] <- list(rows = c(earlier[[name]]$rows, later[[name]]$rows[new]),
                            values = c(earlier[[name]]$values, later[[name]]$values[new]))
  }
  earlier
}

# One warning for all the unseen values of the columns in `unseen`, saying what becomes of them.
warn_unseen <- function(unseen, arg, what = "factor values",
                        consequence = "Their indicator columns take the training level frequencies.") {
  if (!length(unseen)) return(invisible())
  report <- vapply(names(unseen), function(name) {
    paste0("`", name, "` (", paste(unique(unseen[[name]]$values), collapse = ", "), ")")
  }, character(1))
  cli::cli_warn(c("{.arg {arg}} has {what} not seen in training: {report}.", i = consequence))
}

forge_new_data <- function(data, blueprint, arg) {
  tryCatch(
    hardhat::forge(data, widen_integer_columns(blueprint)),
    error = function(e) {
      abort_arg(c("{.arg {arg}} does not have the columns and types the model was trained on.",
                  x = conditionMessage(e)))
    }
  )
}

# A column of whole numbers in training may hold fractions in new rows (a what-if grid made with
# seq(), say), which hardhat would refuse as a loss of precision: the blueprint takes such columns
# as doubles, which holds every integer too. Only the storage widens: a class stored as integers
# (a difftime or a Date) stays that class, which new rows of it match. Other types keep their
# checks (text where a number was trained is still an error).
widen_integer_columns <- function(blueprint) {
  ptypes <- blueprint$ptypes
  whole <- vapply(ptypes$predictors, is.integer, logical(1))
  if (!any(whole)) return(blueprint)
  ptypes$predictors[whole] <- lapply(ptypes$predictors[whole], function(column) {
    storage.mode(column) <- "double"
    column
  })
  hardhat::update_blueprint(blueprint, ptypes = ptypes)
}

# Where the design matrix of a formula stage has gaps, the variables of its model frame tell
# their cause: a missing or infinite number (or logical) is an error naming the variables as
# written; a factor made inside the formula (`factor(cyl)`) is missing where its value lies
# outside the training levels, and those values are returned as unseen. Missing values of
# factor columns of the data were blanked, and reported, before forging.
check_frame_gaps <- function(stage, arg) {
  terms <- stage$blueprint$terms$predictors
  attr(terms, ".Environment") <- forge_environment()
  frame <- hardhat::model_frame(terms, stage$data)$data
  variables <- as.list(attr(terms, "variables"))[-1L]
  names <- vapply(variables, deparse_text, character(1))
  predictors <- setdiff(seq_along(variables), attr(terms, "offset"))
  discrete <- vapply(frame, function(v) is.factor(v) || is.character(v), logical(1))

  numbers <- predictors[!discrete[predictors]]
  bad <- vapply(frame[numbers], function(v) {
    rowSums(as.matrix(is.na(v) | (is.numeric(v) & !is.finite(v)))) > 0
  }, logical(nrow(frame)))
  bad <- matrix(bad, nrow(frame), dimnames = list(NULL, names[numbers]))
  if (any(bad)) abort_non_finite(bad, arg, "in the predictors")

  unseen <- list()
  for (i in predictors[discrete[predictors]]) {
    rows <- which(is.na(frame[[i]]))
    if (length(rows) && !is.name(variables[[i]])) {
      given <- eval(variables[[i]], stage$data, forge_environment())
      unseen[[names[i]]] <- list(rows = rows, values = as.character(given[rows]))
    }
  }
  unseen
}

# hardhat evaluates formula terms of new data just above the global environment.
forge_environment <- function() parent.env(globalenv())

deparse_text <- function(expr) paste(deparse(expr, width.cutoff = 500L), collapse = " ")

# The columns of new rows, in training order. Every fit fixes the levels of its factors, so new
# rows give exactly the training columns; anything else is a fit from an older version.
check_training_columns <- function(predictors, columns, arg) {
  if (!setequal(names(predictors), columns)) {
    abort_arg(c("{.arg {arg}} gives predictor columns other than the training ones.",
                x = "Not trained: {.val {setdiff(names(predictors), columns)}}; missing: {.val {setdiff(columns, names(predictors))}}.",
                i = "Refit the model with this version of tessarok."))
  }
}
