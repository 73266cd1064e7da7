# Checks of single arguments. Each one stops with a message that names the argument, says what
# was expected and what was given, so that a bad value never reaches the native routines.

abort_arg <- function(message, ..., .envir = parent.frame()) {
  cli::cli_abort(message, ..., call = NULL, .envir = .envir)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_arg("{.arg {arg}} must be TRUE or FALSE, not {.obj_type_friendly {x}}.")
  }
  x
}

# A vector of whole numbers within [min, max], of length `len` (or any length when `len` is NULL).
check_whole <- function(x, arg, min = -Inf, max = Inf, len = 1L) {
  ok_type <- is.numeric(x) && !is.null(x) && (is.null(len) || length(x) == len)
  if (!ok_type || anyNA(x) || any(!is.finite(x)) || any(x != round(x))) {
    what <- if (identical(len, 1L)) "a single whole number" else "whole numbers"
    abort_arg("{.arg {arg}} must be {what}, not {.obj_type_friendly {x}}.")
  }
  if (any(x < min) || any(x > max)) {
    abort_arg(c("{.arg {arg}} must be {range_text(min, max)}.", x = "It is {.val {x}}."))
  }
  as.integer(x)
}

# Real numbers within a range; `open_min`/`open_max` exclude the bounds themselves.
check_real <- function(x, arg, min = -Inf, max = Inf, len = 1L, open_min = FALSE,
                       open_max = FALSE) {
  if (!is.numeric(x) || (!is.null(len) && length(x) != len) || anyNA(x) || any(!is.finite(x))) {
    what <- if (identical(len, 1L)) "a single finite number" else "finite numbers"
    abort_arg("{.arg {arg}} must be {what}, not {.obj_type_friendly {x}}.")
  }
  below <- if (open_min) x <= min else x < min
  above <- if (open_max) x >= max else x > max
  if (any(below) || any(above)) {
    abort_arg(c("{.arg {arg}} must be {range_text(min, max, open_min, open_max)}.",
                x = "It is {.val {x}}."))
  }
  as.numeric(x)
}

range_text <- function(min, max, open_min = FALSE, open_max = FALSE) {
  number <- function(v) format(v, scientific = FALSE, trim = TRUE)
  if (is.infinite(max)) {
    return(paste(if (open_min) "greater than" else "at least", number(min)))
  }
  paste0("in ", if (open_min) "(" else "[", number(min), ", ", number(max),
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

# Finite values only: the native core has no notion of a missing value.
check_finite_values <- function(values, arg, what) {
  bad <- is.na(values) | (is.numeric(values) & !is.finite(values))
  if (any(bad)) {
    rows <- which(if (is.matrix(bad)) rowSums(bad) > 0 else bad)
    shown <- utils::head(rows, 5L)
    where <- paste0(if (length(rows) == 1L) "Row " else "Rows ", paste(shown, collapse = ", "),
                    if (length(rows) > 5L) paste0(" and ", length(rows) - 5L, " more"),
                    if (length(rows) == 1L) " has" else " have")
    abort_arg(c("{.arg {arg}} must not contain missing or infinite values ({what}).",
                x = "{where} them.",
                i = "Remove or impute them first."))
  }
  invisible(values)
}

# Catches misspelt argument names, which `...` would otherwise swallow.
check_dots_known <- function(dots, known, fun, topic = "tessarok::tessarok") {
  unknown <- setdiff(names2(dots), known)
  if (any(unknown == "")) {
    abort_arg("Every argument after the data of {.fn {fun}} must be named.")
  }
  if (length(unknown)) {
    hints <- vapply(unknown, function(u) {
      close <- known[utils::adist(u, known) <= 2]
      if (length(close)) paste0(" (did you mean `", close[1], "`?)") else ""
    }, character(1))
    abort_arg(c("{.fn {fun}} has no argument {.arg {unknown[1]}}{hints[1]}.",
                i = "See {.help {topic}} for the arguments."))
  }
  invisible(dots)
}

names2 <- function(x) {
  n <- names(x)
  if (is.null(n)) rep("", length(x)) else n
}
