# Terms that survival::coxph(), glm() and mixed-model formulas give a meaning of their own.
# Evaluated as ordinary functions they would turn into something else (a patient id read as a
# number, strata as a covariate, a penalised spline basis without its penalty), or fail with a
# message about a function not found. Each is refused by name, with what to write instead,
# before the data is looked at. offset() is the one special honoured (hardhat adds it to the
# output); counting-process, interval and competing-risk Surv() responses are refused by
# as_response().

# Why each special cannot be fitted, and what to write instead. `{vars}` holds the variables
# the term reads, `{term}` the term as written.
formula_special_advice <- list(
  strata = c(
    x = "A stratified Cox model forms its risk sets within each stratum, which the training of the network does not do.",
    i = "Give {.code {vars}} as a predictor (the network can let the other effects depend on it), or fit one model per stratum."
  ),
  cluster = c(
    x = "{.fn cluster} changes only the standard errors of {.fn coxph}, and a network estimates none.",
    i = "Remove {.code {term}}, and keep {.code {vars}} out of the predictors."
  ),
  frailty = c(
    x = "Frailties are random effects, which tessarok does not fit.",
    i = "For a learned term per level of {.code {vars}}, shrunk towards zero, give {.code groups = \"{vars[1]}\"} (and {.arg group_penalty})."
  ),
  tt = c(
    x = "A time-transformed covariate needs its value at every event time; the network reads each row's predictors once.",
    i = "For effects that change over follow-up, fit {.code family = \"discrete_survival\"}, which gives each interval of {.arg time_grid} a hazard of its own."
  ),
  penalised = c(
    x = "The network fits smooth and shrunken effects itself, so penalised terms have no place in its formula.",
    i = "Give {.code {vars}} as {?a plain term/plain terms}."
  ),
  random_effect = c(
    x = "Mixed-model formulas read it as a random effect; tessarok fits none.",
    i = "For a learned term per level, shrunk towards zero, give {.code groups = \"{vars[length(vars)]}\"} (and {.arg group_penalty}).",
    i = "For a logical predictor, wrap the term in {.fn I}."
  ),
  intercept = c(
    x = "The output of the network always has a bias, as a model without predictors needs.",
    i = "Remove {.code {term}} from {.arg formula}."
  ),
  long_survival = c(
    x = "{.fn Surv2} takes follow-up split into intervals with covariates that change over time; the network reads one row per subject, with its predictors at the start.",
    i = "Give one row per subject with {.code Surv(time, status)}."
  ),
  binomial_counts = c(
    x = "{.fn glm} reads {.code {term}} as counts of successes and failures; tessarok does not.",
    i = "Give the share of successes as the response and the number of trials as {.arg weights}: {.code share = {vars[1]} / ({vars[1]} + {vars[2]})} with {.code weights = \"trials\"} for a column {.code trials = {vars[1]} + {vars[2]}}."
  )
)

# The function names that lead to each piece of advice; `pkg::name` is read as `name`.
formula_special_kinds <- c(
  strata = "strata", cluster = "cluster",
  frailty = "frailty", frailty.gamma = "frailty", frailty.gaussian = "frailty",
  frailty.t = "frailty",
  tt = "tt", pspline = "penalised", ridge = "penalised", Surv2 = "long_survival",
  `|` = "random_effect", `||` = "random_effect"
)

# Refuses the first special found in `formula`, naming the term as written. `family` is the
# family as given, which decides whether a `cbind()` response is read as glm() reads it.
check_formula_specials <- function(formula, family = NULL) {
  if (!inherits(formula, "formula")) return(invisible(formula))
  special <- first_special(formula) %||% intercept_removal(formula) %||%
    binomial_counts(formula, family)
  if (is.null(special)) return(invisible(formula))
  term <- special$text %||% deparse_text(special$term)
  vars <- all.vars(special$term)
  abort_arg(c("{.arg formula} has the term {.code {term}}, which tessarok does not fit.",
              formula_special_advice[[special$kind]]))
}

# The outermost call of a special in an expression, with the term it stands in (a random
# effect is written in parentheses, which belong to the term). I() protects what it holds:
# `I(a | b)` is a logical predictor.
first_special <- function(expr, term = expr) {
  if (!is.call(expr)) return(NULL)
  name <- special_function_name(expr[[1L]])
  if (identical(name, "I")) return(NULL)
  if (!is.null(name) && name %in% names(formula_special_kinds)) {
    return(list(kind = formula_special_kinds[[name]], term = term))
  }
  for (argument in as.list(expr)[-1L]) {
    inner <- if (identical(name, "(")) term else argument
    found <- first_special(argument, inner)
    if (!is.null(found)) return(found)
  }
  NULL
}

special_function_name <- function(fun) {
  if (is.name(fun)) return(as.character(fun))
  if (is.call(fun) && as.character(fun[[1L]]) %in% c("::", ":::")) return(as.character(fun[[3L]]))
  NULL
}

# `- 1`, `+ 0` and `0 +` ask glm() for a model without intercept.
intercept_removal <- function(formula) {
  terms <- stats::terms(formula, allowDotAsName = TRUE)
  if (attr(terms, "intercept") == 1L) return(NULL)
  written <- deparse_text(formula[[length(formula)]])
  list(kind = "intercept", term = NULL, text = if (grepl("-\\s*1\\b", written)) "- 1" else "+ 0")
}

# A two-column cbind() response with a family that glm() reads it for as successes and failures
# (binomial).
binomial_counts <- function(formula, family) {
  if (length(formula) != 3L) return(NULL)
  response <- formula[[2L]]
  if (!is.call(response) || !identical(special_function_name(response[[1L]]), "cbind") ||
      length(response) != 3L || !reads_cbind_as_counts(family_name(family))) {
    return(NULL)
  }
  list(kind = "binomial_counts", term = response)
}

reads_cbind_as_counts <- function(family) !is.null(family) && family_of(family)$cbind_counts
