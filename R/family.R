# Families: which response each accepts, which output code and survival variant of the native
# routine each uses, and how the response becomes the target matrix that objective reads.

families <- c("gaussian", "binomial", "multinomial", "poisson", "cox", "discrete_survival")

family_output_code <- c(gaussian = output_codes[["identity"]], binomial = output_codes[["sigmoid"]],
                        multinomial = output_codes[["softmax"]], poisson = output_codes[["exp"]],
                        cox = output_codes[["survival"]],
                        discrete_survival = output_codes[["survival"]])

family_loss_label <- c(
  gaussian = "mean squared error of the standardised response",
  binomial = "binary cross-entropy",
  multinomial = "categorical cross-entropy",
  poisson = "Poisson negative log-likelihood (without log(y!))",
  cox = "negative log partial likelihood per event",
  discrete_survival = "IPCW Brier score averaged over the time grid"
)

is_survival_family <- function(family) family %in% c("cox", "discrete_survival")

# The link of each family that glm() also has, in the names of glm()'s family objects.
family_glm_link <- c(gaussian = "identity", binomial = "logit", poisson = "log")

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
  if (!name %in% names(family_glm_link)) {
    abort_arg(c("{.arg {arg}} {.val {name}} is not a family tessarok fits.",
                i = "Use one of {.or {.val {families}}}; as glm families, {.code gaussian()}, {.code binomial()} or {.code poisson()}."))
  }
  link <- family_glm_link[[name]]
  if (!identical(family$link, link)) {
    abort_arg(c("{.arg {arg}} has the {.val {family$link}} link, which tessarok does not fit.",
                i = "The {.val {name}} family has the {.val {link}} link only: give {.code {name}()} or {.val {name}}."))
  }
  name
}

# The response as one of: numeric vector, numeric matrix, factor, or right-censored Surv.
# `outcomes` is what hardhat returns (a data frame) or the `y` given to the x/y interface.
as_response <- function(outcomes, arg) {
  if (is.data.frame(outcomes)) {
    if (ncol(outcomes) == 0L) {
      abort_arg("{.arg {arg}} has no response: put one on the left-hand side of the formula.")
    }
    if (ncol(outcomes) > 1L) {
      # hardhat names the columns of a `cbind(a, b)` response "cbind(a, b).a"; keep "a".
      names(outcomes) <- sub("^cbind\\(.*\\)\\.", "", names(outcomes))
    }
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
  check_finite_values(outcomes, arg, "in the response")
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
  is_surv <- inherits(response, "Surv")
  switch(family,
    gaussian = need(is.numeric(response) && !is_surv, "a numeric response"),
    poisson = {
      need(is.numeric(response) && !is_surv, "a numeric response of counts")
      if (any(response < 0)) abort_arg("{.arg family} {.val poisson} needs a response of non-negative counts; {.arg {arg}} has negative values.")
    },
    binomial = {
      need((is.factor(response) || (is.numeric(response) && is.null(dim(response)))) && !is_surv,
           "a two-level factor or a numeric vector of values in [0, 1]")
      if (is.factor(response) && nlevels(droplevels(response)) > 2L) {
        abort_arg(c("{.arg family} {.val binomial} needs a response with two classes; {.arg {arg}} has {nlevels(droplevels(response))}.",
                    i = "Use {.code family = \"multinomial\"} for more classes."))
      }
      if (is.numeric(response) && any(response < 0 | response > 1)) {
        abort_arg("{.arg family} {.val binomial} needs numeric responses in [0, 1]; {.arg {arg}} has values outside.")
      }
      if (is.numeric(response) && length(unique(response)) < 2L) {
        abort_arg("{.arg {arg}} has a single value ({.val {response[1]}}); a classifier needs two classes.")
      }
    },
    multinomial = need(is.factor(response), "a factor response"),
    cox = , discrete_survival = {
      need(is_surv, "a {.cls Surv} response, e.g. {.code Surv(time, status)}")
      if (sum(response[, "status"]) == 0) abort_arg("{.arg {arg}} has no events; a survival model needs at least one.")
    }
  )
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
  info <- list(family = family, output_code = family_output_code[[family]],
               survival_variant = survival_variants[[if (family == "discrete_survival") "discrete_time" else "cox"]],
               time_grid = numeric(0), grid_censoring_survival = numeric(0))
  switch(family,
    gaussian = {
      y <- as.matrix(response)
      # Training on a standardised response keeps the output scale near 1 whatever the units.
      center <- colMeans(y)
      scale <- apply(y, 2L, stats::sd)
      # One row has no standard deviation (NA); an infinite one is refused by
      # check_response_scaling().
      scale[is.na(scale) | scale == 0] <- 1
      info$y <- sweep(sweep(y, 2L, center, "-"), 2L, scale, "/")
      info$outcome <- list(center = center, scale = scale, names = colnames(response))
    },
    poisson = {
      info$y <- as.matrix(response) + 0
      info$outcome <- list(names = colnames(response))
    },
    binomial = {
      # Unused levels are dropped so that the second class present is the "success".
      if (is.factor(response)) response <- droplevels(response)
      levels <- if (is.factor(response)) levels(response) else c("0", "1")
      y <- if (is.factor(response)) as.numeric(response == levels[2L]) else as.numeric(response)
      info$y <- matrix(y, ncol = 1L)
      info$outcome <- list(levels = levels)
    },
    multinomial = {
      levels <- levels(response)
      info$y <- outer(as.integer(response), seq_along(levels), "==") + 0
      info$outcome <- list(levels = levels)
    },
    cox = {
      info$y <- cbind(time = response[, "time"], status = response[, "status"])
      info$time_grid <- time_grid %||% default_time_grid(response)
      info$outcome <- list()
    },
    discrete_survival = {
      grid <- time_grid %||% default_time_grid(response)
      censoring <- censoring_survival(response, weights)
      info$y <- cbind(time = response[, "time"], status = response[, "status"],
                      censoring = censoring$at_own_time)
      info$time_grid <- grid
      info$grid_censoring_survival <- censoring$at(grid)
      info$outcome <- list()
    }
  )
  info$n_outputs <- if (family == "discrete_survival") length(info$time_grid) else
    if (family == "cox") 1L else ncol(info$y)
  info
}

# A gaussian response is standardised (see encode_target()); one spread too wide for its
# standard deviation to be held is refused, as such predictor columns are (check_column_scaling()).
check_response_scaling <- function(target, response, arg) {
  if (target$family != "gaussian") return(invisible())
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
# discrete hazards. Training starts from it (it is folded into the output bias afterwards), so
# that early epochs learn the effects of the predictors instead of the overall level, which
# for a discrete-time model with many intervals starts very far off at hazard 0.5 each.
marginal_output <- function(target, response, offsets, weights) {
  w <- weights %||% rep(1, nrow(target$y))
  clamp <- function(p) pmin(pmax(p, 1e-6), 1 - 1e-6)
  switch(target$family,
    binomial = stats::qlogis(clamp(stats::weighted.mean(target$y[, 1L], w))),
    multinomial = {
      logits <- log(clamp(colSums(target$y * w) / sum(w)))
      logits - mean(logits)
    },
    poisson = {
      exposure <- if (is.null(offsets)) matrix(1, nrow(target$y), ncol(target$y)) else exp(offsets)
      # The floor is for a column without counts only: with an offset, a rate of 1e-9 per unit
      # of exposure is as good a start as any (the counts themselves are scaled near 1).
      rate <- colSums(target$y * w) / colSums(exposure * w)
      log(ifelse(rate > 0, rate, 1e-6))
    },
    discrete_survival = {
      km <- survival::survfit(survival::Surv(response[, "time"], response[, "status"]) ~ 1,
                              weights = w)
      at_grid <- c(1, km$surv)[findInterval(target$time_grid, km$time) + 1L]
      before <- c(1, utils::head(at_grid, -1L))
      stats::qlogis(clamp(ifelse(before > 0, 1 - at_grid / before, 1)))
    },
    rep(0, target$n_outputs)
  )
}

# The training objective of the family for network outputs `eta` (before the output
# activation, offsets included), as the native routine defines it: the mean loss per row, or per
# event for Cox, over the rows `rows`. Cox risk sets span all those rows, not a mini-batch.
family_loss <- function(target, eta, weights, rows) {
  eta <- eta[rows, , drop = FALSE]
  y <- target$y[rows, , drop = FALSE]
  w <- if (is.null(weights)) rep(1, length(rows)) else weights[rows]
  clamp <- function(p) pmin(pmax(p, probability_floor), probability_ceiling)
  per_row <- switch(target$family,
    gaussian = rowSums((y - eta)^2),
    binomial = {
      p <- clamp(stats::plogis(eta[, 1L]))
      -(y[, 1L] * log(p) + (1 - y[, 1L]) * log(1 - p))
    },
    multinomial = {
      p <- exp(eta - apply(eta, 1L, max))
      -rowSums(y * log(clamp(p / rowSums(p))))
    },
    poisson = {
      mu <- poisson_mean(eta)
      rowSums(mu - y * log(pmax(mu, poisson_rate_floor)))
    },
    cox = return(cox_partial_loss(eta[, 1L], y[, "time"], y[, "status"], w)),
    discrete_survival = return(discrete_brier_loss(eta, y, target, w))
  )
  sum(w * per_row) / sum(w)
}

# The least training loss any output can reach, where each row's prediction equals its target.
# It is 0 but for Poisson counts and fractional binomial responses, whose losses omit the
# constant terms of their likelihoods; losses are compared above it.
perfect_fit_loss <- function(target, weights, rows) {
  y <- target$y[rows, , drop = FALSE]
  w <- if (is.null(weights)) rep(1, length(rows)) else weights[rows]
  x_log_x <- function(v) ifelse(v > 0, v * log(v), 0)
  per_row <- switch(target$family,
    poisson = rowSums(y - x_log_x(y)),
    binomial = -(x_log_x(y[, 1L]) + x_log_x(1 - y[, 1L])),
    return(0)
  )
  sum(w * per_row) / sum(w)
}

# Negative log partial likelihood per (weighted) event; tied times share their risk set.
cox_partial_loss <- function(eta, time, status, w) {
  eta <- eta - max(eta)
  ord <- order(time)
  from_here_on <- rev(cumsum(rev((w * exp(eta))[ord])))  # risk of the rows at or after each time
  at_risk <- from_here_on[match(time, time[ord])]
  events <- w * status
  -sum(events * (eta - log(at_risk))) / sum(events)
}

# The inverse-probability-of-censoring weighted Brier score, averaged over the time grid.
discrete_brier_loss <- function(eta, y, target, w) {
  survival <- grid_survival(stats::plogis(eta))
  inverse <- function(g) ifelse(g < censoring_survival_floor, largest_censoring_weight, 1 / g)
  scores <- vapply(seq_along(target$time_grid), function(j) {
    scored_dead <- y[, "time"] <= target$time_grid[j] & y[, "status"] == 1
    scored_alive <- y[, "time"] > target$time_grid[j]
    sum(w * (scored_dead * inverse(y[, "censoring"]) * survival[, j]^2 +
               scored_alive * inverse(target$grid_censoring_survival[j]) * (1 - survival[, j])^2))
  }, numeric(1))
  mean(scores) / sum(w)
}
