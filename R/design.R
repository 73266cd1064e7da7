# From user data to the numeric design matrix of the network, at fit and at prediction time.
# hardhat does the model-frame work (formula terms, recipes, type checks); this file adds what
# a network needs on top: one-hot indicators for factors that reach it as columns, standardised
# numeric columns, explicit handling of levels not seen in training, offsets and group columns.

one_hot_blueprint <- function() {
  hardhat::default_formula_blueprint(indicators = "one_hot", intercept = FALSE)
}

# Columns that carry groups or an offset are not predictors: they are taken out of the data
# before molding (so that `.` does not pick them up), and may not appear in the formula.
data_without_side_columns <- function(formula, data, columns) {
  clash <- intersect(columns, all.vars(formula))
  if (length(clash)) {
    abort_arg(c("Column {.field {clash[1]}} is named in {.arg formula} and as a group or offset column.",
                i = "A column is either a predictor or a group (or offset) column: remove it from one."))
  }
  data[setdiff(names(data), columns)]
}

# The columns of `data` that the right-hand side of `formula` reads, `.` expanded.
formula_predictors <- function(formula, data) {
  rhs <- all.vars(formula[[length(formula)]])
  if ("." %in% rhs) {
    response <- if (length(formula) == 3L) all.vars(formula[[2L]]) else character(0)
    rhs <- c(rhs, setdiff(names(data), response))
  }
  intersect(names(data), rhs)
}

# Factor and character predictors with fewer than two distinct values carry no information and
# usually signal a filtering mistake upstream.
check_predictor_levels <- function(columns, arg) {
  for (name in names(columns)) {
    values <- columns[[name]]
    if (is.factor(values) || is.character(values) || is.logical(values)) {
      distinct <- unique(values[!is.na(values)])
      if (length(distinct) < 2L) {
        abort_arg(c("Column {.field {name}} of {.arg {arg}} has a single level ({.val {as.character(distinct)}}).",
                    i = "Drop it from the predictors."))
      }
    }
  }
}

# The molded predictors as a numeric matrix. Factor columns still present (x/y and recipe
# interfaces) become one-hot indicators through a second formula blueprint, the `encoder`.
encode_predictors <- function(predictors, arg) {
  encoder <- NULL
  if (!all(vapply(predictors, is.numeric, logical(1)))) {
    molded <- hardhat::mold(~ ., predictors, blueprint = one_hot_blueprint())
    predictors <- molded$predictors
    encoder <- molded$blueprint
  }
  x <- as.matrix(predictors)
  storage.mode(x) <- "double"
  if (nrow(x) == 0L) abort_arg("{.arg {arg}} has no rows.")
  if (ncol(x) == 0L) abort_arg("{.arg {arg}} gives no predictor columns.")
  check_finite_values(x, arg, "in the predictors")
  list(x = x, encoder = encoder)
}

# Means and standard deviations of the training columns. Indicator columns (only 0 and 1) keep
# their values: standardised, a rare level would become a large input. Constant columns are
# centred only. `mean` is kept for every column: it stands in for factor values unseen in
# training.
column_scaling <- function(x) {
  mean <- colMeans(x)
  binary <- apply(x, 2L, function(v) all(v == 0 | v == 1))
  sd <- apply(x, 2L, stats::sd)
  list(center = ifelse(binary, 0, mean),
       scale = ifelse(binary | is.na(sd) | sd == 0, 1, sd),
       mean = mean)
}

apply_scaling <- function(x, scaling) {
  x <- sweep(x, 2L, scaling$center, "-", check.margin = FALSE)
  sweep(x, 2L, scaling$scale, "/", check.margin = FALSE)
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

# Values of factor predictors that training never saw (new levels and missing values) are set
# to NA before forging, so that hardhat does not drop or reject them; the rows are returned and
# their indicator entries later take the training means (the level frequencies).
blank_unseen_levels <- function(data, blueprint, arg) {
  unseen_rows <- integer(0)
  report <- character(0)
  for (name in intersect(names(training_levels(blueprint)), names(data))) {
    values <- data[[name]]
    unseen <- is.na(values) | !as.character(values) %in% training_levels(blueprint)[[name]]
    if (any(unseen)) {
      shown <- unique(as.character(values[unseen]))
      report <- c(report, paste0("`", name, "` (", paste(shown, collapse = ", "), ")"))
      data[[name]][unseen] <- NA
      unseen_rows <- union(unseen_rows, which(unseen))
    }
  }
  if (length(report)) {
    cli::cli_warn(c("{.arg {arg}} has factor values not seen in training: {report}.",
                    i = "Their indicator columns take the training level frequencies."))
  }
  list(data = data, rows = unseen_rows)
}

forge_new_data <- function(data, blueprint, arg) {
  tryCatch(
    hardhat::forge(data, blueprint),
    error = function(e) {
      abort_arg(c("{.arg {arg}} does not have the columns and types the model was trained on.",
                  x = conditionMessage(e)))
    }
  )
}

# The standardised design matrix of new rows, and the formula offset if the model has one.
new_design <- function(object, new_data, arg = "new_data") {
  new_data <- as_new_data(new_data, arg)
  first <- blank_unseen_levels(new_data, object$blueprint, arg)
  forged <- forge_new_data(first$data, object$blueprint, arg)
  predictors <- forged$predictors
  unseen_rows <- first$rows
  if (!is.null(object$encoder)) {
    second <- blank_unseen_levels(predictors, object$encoder, arg)
    predictors <- forge_new_data(second$data, object$encoder, arg)$predictors
    unseen_rows <- union(unseen_rows, second$rows)
  }
  x <- align_columns(as.matrix(predictors), names(object$scaling$center), arg)
  if (length(unseen_rows)) {
    fill <- which(is.na(x[unseen_rows, , drop = FALSE]), arr.ind = TRUE)
    x[cbind(unseen_rows[fill[, 1L]], fill[, 2L])] <- object$scaling$mean[fill[, 2L]]
  }
  check_finite_values(x, arg, "in the predictors")
  list(x = apply_scaling(x, object$scaling), formula_offset = forged$extras$offset,
       data = new_data)
}

# Factors created inside a formula (`factor(cyl)`) are re-levelled on the new rows alone, so
# indicator columns of levels absent from them are missing: those are zero. A level the model
# never saw has no column to go to.
align_columns <- function(x, columns, arg) {
  extra <- setdiff(colnames(x), columns)
  if (length(extra)) {
    abort_arg(c("{.arg {arg}} gives predictor columns the model was not trained with: {.val {extra}}.",
                i = "Levels made inside the formula (e.g. {.code factor(cyl)}) cannot be checked; make such columns factors in the data before fitting."))
  }
  missing <- setdiff(columns, colnames(x))
  x <- cbind(x, matrix(0, nrow(x), length(missing), dimnames = list(NULL, missing)))
  storage.mode(x) <- "double"
  x[, columns, drop = FALSE]
}

column_of <- function(source, name) {
  if (is.matrix(source)) source[, name] else source[[name]]
}

column_names_of <- function(source) {
  if (is.matrix(source)) colnames(source) else names(source)
}

# Grouping columns at fit: 0-based level indices for the native routine and the levels kept.
fit_groups <- function(groups, source, arg) {
  if (is.null(groups)) return(list(names = character(0), levels = list(), index = list()))
  groups <- check_column_names(groups, "groups", column_names_of(source), arg)
  if (anyDuplicated(groups)) abort_arg("{.arg groups} names a column more than once.")
  levels <- lapply(groups, function(name) {
    values <- column_of(source, name)
    if (anyNA(values)) {
      abort_arg("{.arg groups}: column {.field {name}} of {.arg {arg}} has missing values.")
    }
    lv <- if (is.factor(values)) levels(droplevels(values)) else sort(unique(as.character(values)))
    if (length(lv) < 2L) {
      abort_arg("{.arg groups}: column {.field {name}} of {.arg {arg}} has a single level; group terms need at least two.")
    }
    lv
  })
  names(levels) <- groups
  list(names = groups, levels = levels, index = group_index(levels, source))
}

# Unseen levels and missing values get index -1: the native routine adds no term for them.
group_index <- function(levels, source, arg = "new_data") {
  lapply(names(levels), function(name) {
    if (!name %in% column_names_of(source)) {
      abort_arg("{.arg {arg}} lacks the group column {.field {name}}.")
    }
    index <- match(as.character(column_of(source, name)), levels[[name]]) - 1L
    index[is.na(index)] <- -1L
    index
  })
}

# An offset given as a number per row (or a rows x outputs matrix), or as the name of a
# column of the data. Returns the values and how prediction finds them again.
fit_offset <- function(offset, source, n, arg) {
  if (is.null(offset)) return(list(values = NULL, column = NULL, supplied = FALSE))
  if (is.character(offset)) {
    if (length(offset) != 1L) abort_arg("{.arg offset} must name a single column.")
    check_column_names(offset, "offset", column_names_of(source), arg)
    values <- column_of(source, offset)
    check_offset_values(values, n, "offset")
    return(list(values = as.numeric(values), column = offset, supplied = FALSE))
  }
  check_offset_values(offset, n, "offset")
  list(values = offset, column = NULL, supplied = TRUE)
}

check_offset_values <- function(values, n, arg) {
  if (!is.numeric(values) || !(is.null(dim(values)) || is.matrix(values)) ||
      NROW(values) != n) {
    abort_arg("{.arg {arg}} must be numeric with one value per row ({n}), or a matrix with {n} rows.")
  }
  check_finite_values(values, arg, "in the offset")
}

# Offsets of a fit add up (formula terms and the argument), one column per network output.
offset_matrix <- function(parts, n, n_outputs) {
  parts <- Filter(Negate(is.null), parts)
  if (!length(parts)) return(NULL)
  total <- matrix(0, n, n_outputs)
  for (part in parts) {
    part <- as.matrix(part)
    if (ncol(part) == 1L) part <- part[, rep(1L, n_outputs), drop = FALSE]
    if (ncol(part) != n_outputs) {
      abort_arg("{.arg offset} has {ncol(part)} columns but the model has {n_outputs} outputs.")
    }
    total <- total + part
  }
  total
}
