# From user data to the numeric design matrix of the network, at fit and at prediction time.
# hardhat does the model-frame work (formula terms, recipes, type checks); this file adds what
# a network needs on top: one-hot indicators for factors that reach it as columns, standardised
# numeric columns, explicit handling of levels not seen in training, offsets and group columns.

one_hot_blueprint <- function() {
  hardhat::default_formula_blueprint(indicators = "one_hot", intercept = FALSE)
}

# Columns that carry groups, an offset or case weights are not predictors: they are taken out of
# the data before molding (so that `.` does not pick them up), and may not appear in the formula.
data_without_side_columns <- function(formula, data, columns) {
  clash <- intersect(columns, all.vars(formula))
  if (length(clash)) {
    abort_arg(c("Column {.field {clash[1]}} is named in {.arg formula} and as a group, offset or weights column.",
                i = "A column is either a predictor or a group (or offset, or weights) column: remove it from one."))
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

# `formula` with the offset argument, written as `written`, as its offset() term, where that is
# an expression of columns of `data` alone, as glm() takes it (`offset = log(exposure)`):
# prediction then evaluates it on the new rows, as it does every term. NULL for any other offset;
# one that also reads other objects (`log(cars$hp)`) is evaluated once, at fit.
formula_with_offset_term <- function(formula, written, data) {
  read <- all.vars(written)
  if (length(formula) != 3L || !is.call(written) || !length(read) || !all(read %in% names(data))) {
    return(NULL)
  }
  formula[[3L]] <- call("+", formula[[3L]], call("offset", written))
  formula
}

# The terms on the right-hand side of `formula`, `.` expanded: each gives the design at least one
# column, so before molding they bound its width from below.
formula_term_count <- function(formula, data) {
  length(attr(stats::terms(formula, data = data), "term.labels"))
}

# The columns of `data` a fit reads through `formula` (all of them with `.`) or as group and
# offset columns, repeated names kept.
formula_columns <- function(formula, data, side_columns) {
  read <- c(all.vars(formula), side_columns)
  if ("." %in% read) names(data) else names(data)[names(data) %in% read]
}

# Data without rows is reported as such before any check that looks at values, which would
# find none (a factor column would be said to have a single level).
check_has_rows <- function(data, arg) {
  if (NROW(data) == 0L) abort_arg("{.arg {arg}} has no rows.")
}

# Factor, character and logical predictors, before they are encoded. A missing value is refused
# here, where the message can name the column: in the encoded design it is missing from every
# indicator of the column's levels, whose names the user never wrote (`fu`, `fv`, `fw` for a
# factor `f`). Those with fewer than two distinct values carry no information and usually
# signal a filtering mistake upstream. One with a different value on every row of more than
# `identifier_min_rows` names the rows (an id, a name, a date kept as text): each of its
# indicators marks one row, which the fit can only learn by heart and new rows do not share,
# and on large data they are most of the fit's time and memory (a package name on each of
# 13 626 rows: 86 s and 11 GB, where the other 20 predictors take seconds). It is still a
# factor the user gave, so the fit warns and goes on, saying how to leave it out of the
# `interface` the columns came through.
check_predictor_levels <- function(columns, arg, interface = c("formula", "x", "recipe")) {
  interface <- match.arg(interface)
  categorical <- vapply(columns, function(values) {
    is.factor(values) || is.character(values) || is.logical(values)
  }, logical(1))
  check_finite_values(columns[categorical], arg, "in the predictors")
  for (name in names(columns)[categorical]) {
    distinct <- unique(columns[[name]])
    if (length(distinct) < 2L) {
      abort_arg(c("Column {.field {name}} of {.arg {arg}} has a single level ({.val {as.character(distinct)}}).",
                  i = "Drop it from the predictors."))
    }
    n_rows <- length(columns[[name]])
    if (length(distinct) == n_rows && n_rows > identifier_min_rows) {
      leave_out <- switch(interface,
        formula = "({.code - {name}} in the formula)",
        x = "(drop it from {.arg {arg}})",
        recipe = "(give it another role: {.code update_role({name}, new_role = \"id\")})"
      )
      cli::cli_warn(c("Column {.field {name}} of {.arg {arg}} has a different value on each of its {n_rows} rows: as a factor, each of its indicator columns marks one row, which new rows do not share.",
                      i = paste0("If it names the rows, leave it out of the predictors ", leave_out, ".")),
                    class = data_warning_class)
    }
  }
}
identifier_min_rows <- 20L

# The predictor columns of `data` named in `columns`, each factor without the levels no row has.
# Such a level's indicator is 0 on every training row, so the network's weights from it keep
# their random start and its linear coefficient is 0: a new row of that level would be
# predicted through weights nothing trained. Dropped, the level is one the fit never saw, and
# new rows of it are treated (and warned about) as every unseen value is.
without_empty_levels <- function(data, columns) {
  for (name in columns) {
    if (is.factor(data[[name]])) data[[name]] <- droplevels(data[[name]])
  }
  data
}

# A factor made inside the formula (`factor(cyl)`, `cut(age, c(0, 40, Inf))`) would be
# re-levelled on the new rows alone at prediction: a single row cannot be encoded and a few rows
# lose the columns of absent levels. Its training levels are fixed in the expressions the
# blueprint evaluates (`predvars`, where R's makepredictcall() likewise keeps the coefficients
# of poly()), so new rows get the training columns, and values outside those levels become
# missing, that is unseen.
pin_formula_factor_levels <- function(blueprint, data, env) {
  terms <- blueprint$terms$predictors
  variables <- as.list(attr(terms, "variables"))[-1L]
  predvars <- attr(terms, "predvars") %||% attr(terms, "variables")
  made <- which(!vapply(variables, is.name, logical(1)))
  if (!length(made)) return(blueprint)
  attr(terms, ".Environment") <- env
  frame <- hardhat::model_frame(terms, data)$data
  attr(terms, ".Environment") <- NULL
  for (i in made) {
    values <- frame[[i]]
    if (is.factor(values) || is.character(values)) {
      predvars[[i + 1L]] <- call("factor", predvars[[i + 1L]], levels = levels(as.factor(values)))
    }
  }
  attr(terms, "predvars") <- predvars
  hardhat::update_blueprint(blueprint, terms = utils::modifyList(blueprint$terms,
                                                                 list(predictors = terms)))
}

# The molded predictors as a table of numeric columns. Factor columns still present (x/y and
# recipe interfaces) become one-hot indicators through a second formula blueprint, the `encoder`,
# for the levels some row has (without_empty_levels()).
# The columns stay a table: the standardised matrix is built from them in one step
# (scaled_design()), so the rows are never held as an unscaled matrix as well.
encode_predictors <- function(predictors, arg) {
  encoder <- NULL
  if (!all(vapply(predictors, is.numeric, logical(1)))) {
    predictors <- without_empty_levels(predictors, names(predictors))
    molded <- hardhat::mold(~ ., predictors, blueprint = one_hot_blueprint())
    predictors <- molded$predictors
    encoder <- molded$blueprint
  }
  predictors <- distinct_column_names(predictors)
  check_has_rows(predictors, arg)
  if (ncol(predictors) == 0L) abort_arg("{.arg {arg}} gives no predictor columns.")
  check_finite_values(predictors, arg, "in the predictors")
  list(columns = predictors, encoder = encoder)
}

# An indicator column is named by the factor's name followed by the level, which can be the
# name of another column: factor `V1` with level "1" and a number `V11`. The design is read by
# name, so one of the pair would stand in for the other, at fit and at prediction. Repeated names
# get a suffix, in column order; molding and forging give the same columns in the same order, so
# fit and prediction agree on them.
distinct_column_names <- function(columns) {
  names(columns) <- make.unique(names(columns), sep = "..")
  columns
}

# Means and standard deviations of the training columns. Indicator columns (only 0 and 1) keep
# their values: standardised, a rare level would become a large input. Constant columns are
# centred only. `mean` is kept for every column: it stands in for factor values unseen in
# training. .colMeans() of one column is the column mean colMeans() gives for a matrix.
column_scaling <- function(columns) {
  per_column <- function(f, type) vapply(columns, f, type)
  mean <- per_column(function(v) .colMeans(v, length(v), 1L), numeric(1))
  binary <- per_column(function(v) all(v == 0 | v == 1), logical(1))
  sd <- per_column(stats::sd, numeric(1))
  list(center = ifelse(binary, 0, mean),
       scale = ifelse(binary | is.na(sd) | sd == 0, 1, sd),
       mean = mean)
}

# A standard deviation sums squared deviations, which overflow once values spread wider than
# about 1e154: the scale is then infinite and the column turns into 0s (or NaN) that train
# nothing, with no word of why. Such columns are refused before training, named.
check_column_scaling <- function(columns, scaling, arg) {
  for (name in names(columns)) {
    values <- columns[[name]]
    if (!standardisable(values, scaling$center[[name]], scaling$scale[[name]])) {
      abort_unstandardisable(values, "Column {.field {name}} of {.arg {arg}}")
    }
  }
}

# TRUE when the centre, the scale and every standardised value are finite; the standardised
# values run with the values, so their extremes are those of the range.
standardisable <- function(values, center, scale) {
  all(is.finite(c(center, scale, (range(values) - center) / scale)))
}

# `what` names the values, in cli markup read in the caller's frame.
abort_unstandardisable <- function(values, what, .envir = parent.frame()) {
  magnitude <- format(10^floor(log10(max(abs(values)))), scientific = TRUE)
  abort_arg(c(paste(what, "is too large to standardise: its standard deviation overflows."),
              i = paste0("Rescale it before fitting, for example divide it by ", magnitude, ".")),
            .envir = .envir)
}

# The standardised design, (column - center) / scale, in the order of the training columns,
# followed by the bin inputs of the columns cut into bins (R/numeric_bins.R). The matrix is made
# here and filled a column at a time, so that R writes into it in place: the numeric columns and
# this one matrix are all that is held.
scaled_design <- function(columns, scaling) {
  names <- names(scaling$center)
  x <- matrix(0, nrow(columns), length(names) + bin_input_count(scaling),
              dimnames = list(NULL, c(names, bin_input_names(scaling$bins))))
  for (j in seq_along(names)) {
    x[, j] <- (columns[[names[[j]]]] - scaling$center[[j]]) / scaling$scale[[j]]
  }
  if (is.null(scaling$bins)) return(x)
  fill_bin_inputs(x, columns, scaling$bins, length(names) + 1L)
}

column_of <- function(source, name) {
  if (is.matrix(source)) source[, name] else source[[name]]
}

column_names_of <- function(source) {
  if (is.matrix(source)) colnames(source) else names(source)
}

# Grouping columns at fit: 0-based level indices for the native routine and the levels kept.
fit_groups <- function(groups, source, arg) {
  if (is.null(groups)) {
    return(list(names = character(0), levels = list(), numeric = logical(0), index = list()))
  }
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
  # Whether each column held numbers: only then can numbers given at prediction be its values.
  numeric <- vapply(groups, function(name) is.numeric(column_of(source, name)), logical(1))
  list(names = groups, levels = levels, numeric = numeric, index = group_index(levels, source))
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

# Group indices of new rows, for the fit's `groups`. A value training never saw (a new level, a
# missing value) gets no group term, with one warning naming the columns and values, as unseen
# factor values of the predictors get one. Numbers given for a column that held no numbers in
# training (the integer codes of a factor, say) are an error, as for a factor predictor: read as
# labels they would pick the wrong levels. Fits made before `numeric` was kept judge by whether
# every level reads as a number.
prediction_group_index <- function(groups, data, arg = "new_data") {
  index <- group_index(groups$levels, data, arg)
  unseen <- list()
  for (g in seq_along(groups$levels)) {
    name <- names(groups$levels)[g]
    values <- column_of(data, name)
    trained <- groups$levels[[name]]
    trained_numeric <- groups$numeric[name] %||% !anyNA(suppressWarnings(as.numeric(trained)))
    if (is.numeric(values) && !isTRUE(trained_numeric)) {
      abort_arg(c("Group column {.field {name}} of {.arg {arg}} holds numbers, but the model was trained with the levels {.val {trained}}.",
                  i = "Give the levels themselves, e.g. with {.code factor(values, levels = ...)} using the training levels."))
    }
    rows <- which(index[[g]] < 0L)
    if (length(rows)) unseen[[name]] <- list(rows = rows, values = as.character(values[rows]))
  }
  warn_unseen(unseen, arg, what = "group values",
              consequence = "Their rows get no group term: the term of a group of average effect.")
  index
}

# An offset given as a number per row (or a rows x outputs matrix), or as the name of a
# column of the data. Returns the values and how prediction finds them again.
fit_offset <- function(offset, source, n, arg) {
  if (is.null(offset)) return(list(values = NULL, column = NULL, supplied = FALSE))
  if (is.character(offset)) {
    values <- named_column(offset, "offset", source, arg)
    check_offset_values(values, n, "offset")
    return(list(values = as.numeric(values), column = offset, supplied = FALSE))
  }
  check_offset_values(offset, n, "offset")
  list(values = offset, column = NULL, supplied = TRUE)
}

# Case weights given as one number per row, or as the name of a column of the data.
fit_weights <- function(weights, source, n, arg) {
  if (is.character(weights)) weights <- named_column(weights, "weights", source, arg)
  check_weights(weights, n)
}

# The values of the column of the data that the argument `name_arg` names.
named_column <- function(name, name_arg, source, arg) {
  if (length(name) != 1L) abort_arg("{.arg {name_arg}} must name a single column.")
  check_column_names(name, name_arg, column_names_of(source), arg)
  column_of(source, name)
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

# The network of a family fitted to its standardised response (gaussian) models that response,
# so an offset given on the response scale is divided by the response's standard deviation, at
# fit and at prediction time alike. The other families' offsets are on the network's scale
# already.
offsets_on_network_scale <- function(offsets, family, outcome) {
  if (!family_of(family)$standardised || is.null(offsets)) return(offsets)
  sweep(offsets, 2L, outcome$scale, "/")
}

# The values of the formula's offset() terms (hardhat adds them up into one column), checked
# like any offset; the message names the terms as written.
formula_offset_values <- function(offset, blueprint, arg) {
  if (is.null(offset)) return(NULL)
  terms <- blueprint$terms$predictors
  written <- vapply(as.list(attr(terms, "variables"))[-1L][attr(terms, "offset")], deparse_text,
                    character(1))
  check_finite_values(offset$.offset, arg,
                      paste0("in the formula term ", paste0("`", written, "`", collapse = " + ")))
  offset$.offset
}

# Columns a recipe gives the role "offset" (hardhat keeps them apart from the predictors, at
# fit and at prediction alike): their values, added up, like several offset() terms.
recipe_offset_values <- function(columns, arg) {
  if (is.null(columns)) return(NULL)
  numeric <- vapply(columns, is.numeric, logical(1))
  if (!all(numeric)) {
    abort_arg(c("The recipe gives the column {.field {names(columns)[!numeric][1]}} the role {.val offset}, but it is not numeric.",
                i = "An offset is a number added to the output, such as a log exposure."))
  }
  check_finite_values(columns, arg, paste0("in the recipe's offset column",
                                           if (ncol(columns) > 1L) "s"))
  rowSums(as.matrix(columns))
}

# A column with the role "offset" in the recipe, named again by `offset`, would be added twice.
check_offset_given_once <- function(offset, role_columns) {
  twice <- intersect(if (is.character(offset)) offset, role_columns)
  if (length(twice)) {
    abort_arg(c("{.arg offset} names {.field {twice}}, which the recipe already gives the role {.val offset}.",
                i = "Give it once: drop {.arg offset}, or the role in the recipe."))
  }
}
