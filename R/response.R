# The response: `family` as the user gives it, the response in one of the forms a family takes,
# the family the response gets by default, and the checks and the encoding of the response
# that each family's entry (R/family.R) makes into the target the native routine reads.

# `family` as the user gives it, turned into one of `families` (NULL stays NULL: the response
# decides). Besides the names, the forms glm() takes are accepted, so that code written for
# glm() runs as it is: a family object (`binomial()`, `poisson(link = "log")`) or a family
# function (`binomial`), which is called for its object. A family function is known by its
# `link` argument; any other function is refused uncalled, since calling it could do anything.
family_name <- function(family, arg = "family") {
  if (is.null(family)) return(NULL)
  if (is.character(family)) return(check_choice(family, arg, families))
  if (is.function(family) && "link" %in% names(formals(family))) {
    family <- tryCatch(family(), error = function(e) family)
  }
  if (!inherits(family, "family")) {
    abort_arg(c("{.arg {arg}} must be a family name or a glm family, not {.obj_type_friendly {family}}.",
                i = "Give one of {.or {.val {families}}}, or a glm family such as {.code binomial}, {.code binomial()} or {.code poisson()}."))
  }
  name <- family$family
  links <- glm_family_links()
  if (!name %in% names(links)) {
    abort_arg(c("{.arg {arg}} {.val {name}} is not a family tessarok fits.",
                i = paste0("Use one of {.or {.val {families}}}; as glm families, ",
                           glm_family_calls(names(links)), ".")))
  }
  link <- links[[name]]
  if (!identical(family$link, link)) {
    abort_arg(c("{.arg {arg}} has the {.val {family$link}} link, which tessarok does not fit.",
                i = "The {.val {name}} family has the {.val {link}} link only: give {.code {name}()} or {.val {name}}."))
  }
  name
}
# The calls of the glm families as a message lists them: "`a()`, `b()` or `c()`".
glm_family_calls <- function(names) {
  calls <- paste0("{.code ", names, "()}")
  if (length(calls) == 1L) return(calls)
  paste(paste(utils::head(calls, -1L), collapse = ", "), "or", utils::tail(calls, 1L))
}

# A vector response as a one-column table named `name`, when it has one; anything else as it is.
named_response <- function(outcomes, name) {
  if (is.null(name) || !is.null(dim(outcomes))) return(outcomes)
  stats::setNames(data.frame(outcomes), name)
}

# The response as one of: numeric vector, numeric matrix, factor, or right-censored Surv.
# `outcomes` is what hardhat returns (a data frame) or the `y` given to the x/y interface.
as_response <- function(outcomes, arg) {
  response_name <- NULL
  if (is.data.frame(outcomes)) {
    if (ncol(outcomes) == 0L) {
      abort_arg("{.arg {arg}} has no response: put one on the left-hand side of the formula.")
    }
    if (ncol(outcomes) > 1L) {
      # hardhat names the columns of a `cbind(a, b)` response "cbind(a, b).a"; keep "a".
      names(outcomes) <- sub("^cbind\\(.*\\)\\.", "", names(outcomes))
    }
    # The column's name goes with a single response, so that a message about its values can
    # name it: the formula interface's `arg` is the formula itself.
    if (ncol(outcomes) == 1L) response_name <- names(outcomes)
    outcomes <- if (ncol(outcomes) == 1L) outcomes[[1L]] else as.matrix(outcomes)
  }
  if (inherits(outcomes, "Surv")) {
    if (!identical(attr(outcomes, "type"), "right")) {
      abort_arg("{.arg {arg}} must be a right-censored {.cls Surv} response, not type {.val {attr(outcomes, 'type')}}.")
    }
    check_finite_values(unclass(outcomes), arg, "in the survival response")
    if (any(outcomes[, "time"] < 0)) abort_arg("{.arg {arg}} has negative survival times.")
    return(outcomes)
  }
  if (is.logical(outcomes) && is.null(dim(outcomes))) {
    outcomes <- factor(outcomes, levels = c(FALSE, TRUE))
  }
  if (is.character(outcomes)) {
    abort_arg(c("{.arg {arg}} is a character response.",
                i = "Convert it with {.fn factor} to fit a classifier."))
  }
  valid <- is.factor(outcomes) || (is.numeric(outcomes) && (is.null(dim(outcomes)) ||
                                                               is.matrix(outcomes)))
  if (!valid) {
    abort_arg("{.arg {arg}} must be a numeric vector or matrix, a factor or a {.cls Surv} response, not {.obj_type_friendly {outcomes}}.")
  }
  check_finite_values(named_response(outcomes, response_name), arg, "in the response")
  if (is.matrix(outcomes) && is.null(colnames(outcomes))) {
    colnames(outcomes) <- paste0("y", seq_len(ncol(outcomes)))
  }
  outcomes
}

default_family <- function(response) {
  if (inherits(response, "Surv")) return("cox")
  if (is.factor(response)) return(if (nlevels(droplevels(response)) <= 2L) "binomial" else "multinomial")
  "gaussian"
}

# Stops when the response cannot be modelled by the family.
check_family_response <- function(family, response, arg) {
  # `expected` is part of the message template (it may hold markup such as {.cls Surv}).
  need <- function(ok, expected) {
    if (!ok) {
      abort_arg(c(paste0("{.arg family} {.val {family}} needs ", expected, "."),
                  x = "The response in {.arg {arg}} is {.obj_type_friendly {response}}."))
    }
  }
  family_of(family)$check_response(response, arg, need)
  if (is.factor(response)) {
    observed <- unique(as.character(response))
    if (length(observed) < 2L) {
      abort_arg(c("{.arg {arg}} has a single class ({.val {observed}}).",
                  i = "A classifier needs at least two classes in the data."))
    }
  }
  invisible(family)
}

# The target matrix and the native settings of the family. `weights` (or NULL) enter the
# Kaplan-Meier estimate of the censoring distribution for the discrete-time objective.
encode_target <- function(family, response, weights, time_grid) {
  entry <- family_of(family)
  encoded <- entry$encode(response, weights, time_grid)
  info <- list(family = family, output_code = entry$output_code,
               survival_variant = entry$survival_variant,
               time_grid = encoded$time_grid %||% numeric(0),
               grid_censoring_survival = encoded$grid_censoring_survival %||% numeric(0),
               y = encoded$y, outcome = encoded$outcome)
  info$n_outputs <- entry$output_width(info$outcome, info$time_grid)
  info
}

# The event indicator of a two-class response (the second level is the event), or the
# fractions given as a numeric response.
event_indicator <- function(response, levels) {
  if (is.factor(response)) as.numeric(response == levels[2L]) else response
}

# One column of 0/1 indicators per level.
class_indicators <- function(response, levels) {
  outer(as.integer(response), seq_along(levels), "==") + 0
}

# A standardised response is refused when its spread is too wide for its standard deviation to
# be held, as such predictor columns are (check_column_scaling()).
check_response_scaling <- function(target, response, arg) {
  if (!family_of(target$family)$standardised) return(invisible())
  y <- as.matrix(response)
  for (j in seq_len(ncol(y))) {
    if (!standardisable(y[, j], target$outcome$center[[j]], target$outcome$scale[[j]])) {
      what <- if (ncol(y) == 1L) "The response {.arg {arg}}" else
        "Column {.field {colnames(y)[j]}} of the response {.arg {arg}}"
      abort_unstandardisable(y[, j], what)
    }
  }
}

# Events of zero weight count for nothing: a survival model whose every event has weight 0
# learns nothing, and its baseline hazard is empty (survival 1 at all times).
check_weighted_events <- function(family, response, weights) {
  if (!is_survival_family(family) || is.null(weights)) return(invisible())
  if (sum(weights[response[, "status"] == 1]) > 0) return(invisible())
  abort_arg(c("{.arg weights} are zero for every event of the survival response.",
              i = "A survival model learns from its events: give at least one a positive weight."))
}

# The output of a network that has seen no predictors: the marginal class log-odds, log rate or
# discrete hazards, 0 where the family has no level to learn. Training starts from it (it is
# folded into the output bias afterwards), so that early epochs learn the effects of the
# predictors instead of the overall level.
marginal_output <- function(target, response, offsets, weights) {
  w <- weights %||% rep(1, nrow(target$y))
  family_of(target$family)$marginal(target, response, offsets, w)
}

# Shares of the marginal output kept off 0 and 1, whose logits are infinite.
clamp_start_share <- function(p) pmin(pmax(p, 1e-6), 1 - 1e-6)
