# Checks of single arguments. Each one stops with a message that names the argument, says what
# was expected and what was given, so that a bad value never reaches the native routines.

# Errors name the function the user called (tessarok(), predict(), ...), not the helper that
# found the fault. Every user-facing function marks its frame with local_user_frame(); `call`
# defaults to the outermost marked frame, so a check however deep reports against it without
# passing the call along. With no marked frame (an internal function called directly) the error
# names no function.
abort_arg <- function(message, ..., call = user_frame(), .envir = parent.frame()) {
  cli::cli_abort(message, ..., call = call, .envir = .envir)
}

local_user_frame <- function(frame = parent.frame()) {
  assign(".tessarok_user_frame", TRUE, envir = frame)
}

user_frame <- function() {
  for (frame in sys.frames()) {
    if (exists(".tessarok_user_frame", envir = frame, inherits = FALSE)) return(frame)
  }
  NULL
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_arg("{.arg {arg}} must be TRUE or FALSE, not {.obj_type_friendly {x}}.")
  }
  x
}

# A vector of whole numbers within [min, max], of length `len` (or any length when `len` is NULL).
# The range never reaches past R's integers: as.integer() would turn such a value into NA, which
# would then act as a setting.
check_whole <- function(x, arg, min = -Inf, max = Inf, len = 1L) {
  max <- min(max, .Machine$integer.max)
  min <- max(min, -.Machine$integer.max)
  what <- if (identical(len, 1L)) "a single whole number" else "whole numbers"
  check_numbers(x, arg, what, len)
  fraction <- which(x != round(x))
  if (length(fraction)) {
    abort_arg(c("{.arg {arg}} must be {what}.",
                x = "{element_text(x, fraction[1])} {.val {x[fraction[1]]}}."))
  }
  check_range(x, arg, min, max)
  as.integer(x)
}

# Real numbers within a range; `open_min`/`open_max` exclude the bounds themselves.
check_real <- function(x, arg, min = -Inf, max = Inf, len = 1L, open_min = FALSE,
                       open_max = FALSE) {
  what <- if (identical(len, 1L)) "a single finite number" else "finite numbers"
  check_numbers(x, arg, what, len)
  check_range(x, arg, min, max, open_min, open_max)
  as.numeric(x)
}

# Numbers of the right length with no missing or infinite element. The message points at the
# first element that is not a number, so that `c(32, NA)` is not reported as a type error.
check_numbers <- function(x, arg, what, len) {
  if (!is.numeric(x) || (!is.null(len) && length(x) != len)) {
    abort_arg("{.arg {arg}} must be {what}, not {.obj_type_friendly {x}}.")
  }
  bad <- which(!is.finite(x))
  if (length(bad)) {
    abort_arg(c("{.arg {arg}} must be {what}.", x = "{element_text(x, bad[1])} {.val {x[bad[1]]}}."))
  }
}

check_range <- function(x, arg, min, max, open_min = FALSE, open_max = FALSE) {
  below <- if (open_min) x <= min else x < min
  above <- if (open_max) x >= max else x > max
  if (any(below) || any(above)) {
    bad <- which(below | above)[1]
    abort_arg(c("{.arg {arg}} must be {range_text(min, max, open_min, open_max)}.",
                x = "{element_text(x, bad)} {.val {x[bad]}}.",
                i = if (above[bad] && !open_max) "The largest allowed value is {number_text(max)}."))
  }
}

element_text <- function(x, i) if (length(x) == 1L) "It is" else paste("Element", i, "is")

number_text <- function(v) format(v, scientific = FALSE, trim = TRUE)

range_text <- function(min, max, open_min = FALSE, open_max = FALSE) {
  if (is.infinite(max)) {
    return(paste(if (open_min) "greater than" else "at least", number_text(min)))
  }
  paste0("in ", if (open_min) "(" else "[", number_text(min), ", ", number_text(max),
         if (open_max) ")" else "]")
}

check_choice <- function(x, arg, choices) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    abort_arg(c("{.arg {arg}} must be one of {.or {.val {choices}}}.",
                x = "It is {.val {x}}."))
  }
  x
}

# Column names in `columns` that `x` (a data frame or matrix) must provide.
check_column_names <- function(x, arg, columns, source) {
  if (!is.character(x) || anyNA(x) || any(x == "")) {
    abort_arg("{.arg {arg}} must name columns of {.arg {source}} as a character vector.")
  }
  missing <- setdiff(x, columns)
  if (length(missing)) {
    abort_arg("{.arg {arg}} names {.val {missing}}, which {?is/are} not a column of {.arg {source}}.")
  }
  x
}

# Finite values only: the native core has no notion of a missing value. `values` is a vector,
# a matrix or a data frame; the message names the rows and, when they have names, the columns.
check_finite_values <- function(values, arg, what) {
  finite <- if (is.data.frame(values)) {
    all(vapply(values, all_finite, logical(1)))
  } else {
    all_finite(values)
  }
  if (finite) return(invisible(values))
  bad <- if (is.data.frame(values)) {
    vapply(values, function(v) is.na(v) | (is.numeric(v) & !is.finite(v)), logical(nrow(values)))
  } else {
    is.na(values) | (is.numeric(values) & !is.finite(values))
  }
  if (any(bad)) abort_non_finite(as.matrix(bad), arg, what)
  invisible(values)
}

# TRUE when every value of a numeric vector or matrix is finite. For doubles a finite sum settles
# it without the logical matrix that is.finite() allocates; only a sum that is not finite (a
# missing or infinite value, or an overflow of large finite ones) is looked at column by column.
all_finite <- function(values) {
  if (!is.double(values)) return(is.numeric(values) && !anyNA(values))
  if (is.finite(sum(values))) return(TRUE)
  if (!is.matrix(values)) return(all(is.finite(values)))
  all(vapply(seq_len(ncol(values)), function(j) all(is.finite(values[, j])), logical(1)))
}

# `bad` flags the missing or infinite cells, rows by columns (named or not).
abort_non_finite <- function(bad, arg, what) {
  rows <- which(rowSums(bad) > 0)
  columns <- colnames(bad)[colSums(bad) > 0]
  where <- paste0(rows_text(rows), if (length(rows) == 1L) " has" else " have", " them",
                  if (length(columns)) {
                    paste0(" in column", if (length(columns) > 1L) "s", " ",
                           paste0("`", columns, "`", collapse = ", "))
                  })
  abort_arg(c("{.arg {arg}} must not contain missing or infinite values ({what}).",
              x = "{where}.",
              i = "Remove or impute them first."))
}

# "Row 3", "Rows 1, 2" or "Rows 1, 2, 3, 4, 5 and 7 more".
rows_text <- function(rows) {
  paste0(if (length(rows) == 1L) "Row " else "Rows ", paste(utils::head(rows, 5L), collapse = ", "),
         if (length(rows) > 5L) paste0(" and ", length(rows) - 5L, " more"))
}

# Column names of the data of a fit. Every column needs a name, and each column that is read
# (`read`) a name of its own, or the second of two namesakes would silently be dropped.
check_column_names_usable <- function(columns, arg, read = columns) {
  blank <- which(is.na(columns) | columns == "")
  if (length(blank)) {
    abort_arg(c("{.arg {arg}} has {cli::qty(length(blank))}{?a column/columns} without a name: number{?s} {blank}.",
                i = "Give every column a name."))
  }
  repeated <- unique(read[duplicated(read)])
  if (length(repeated)) {
    abort_arg(c("{.arg {arg}} has more than one column named {.val {repeated}}.",
                i = "Give every column a distinct name, e.g. with {.fn make.unique}."))
  }
  invisible(columns)
}

# Catches misspelt argument names, which `...` would otherwise swallow. `dot_names` are the
# names of the arguments in `...` (dots_names()), read without evaluating them: an argument of
# other model functions is then refused by name even where its value cannot be evaluated, as
# glm()'s `subset = cyl > 4`, which names a column of the data, cannot.
check_dots_known <- function(dot_names, known, fun, topic = "tessarok::tessarok") {
  unknown <- setdiff(dot_names, known)
  if (any(unknown == "")) {
    abort_arg("Every argument after the data of {.fn {fun}} must be named.")
  }
  if (length(unknown)) {
    hints <- vapply(unknown, function(u) {
      close <- known[utils::adist(u, known) <= 2]
      if (length(close)) paste0(" (did you mean `", close[1], "`?)") else ""
    }, character(1))
    habit <- habit_arguments[[unknown[1]]]
    abort_arg(c("{.fn {fun}} has no argument {.arg {unknown[1]}}{hints[1]}.",
                i = habit %||% "See {.help {topic}} for the arguments."))
  }
  invisible(dot_names)
}

# Arguments that lm(), glm() and coxph() users give out of habit, with what to do instead.
habit_arguments <- list(
  subset = "Give the rows to use as {.arg data} itself, e.g. {.code data = subset(d, ...)}.",
  na.action = paste("Rows with missing values are refused, not dropped: remove them first,",
                    "e.g. with {.code na.omit()}, or fill them in."),
  control = paste("The training settings are arguments of {.fn tessarok} itself",
                  "({.arg epochs}, {.arg learning_rate}, {.arg patience}, ...)."),
  se.fit = paste("A network's predictions have no standard errors. For their spread, predict",
                 "with each network of {.code ensemble_members(fit)}."),
  interval = paste("A network's predictions have no confidence intervals. For their spread,",
                   "predict with each network of {.code ensemble_members(fit)}.")
)

dots_names <- function(...) names2(substitute(list(...)))[-1L]

names2 <- function(x) {
  n <- names(x)
  if (is.null(n)) rep("", length(x)) else n
}
