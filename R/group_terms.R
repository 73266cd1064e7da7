#' The fitted term of each group level
#'
#' For a fit with `groups`, `tidy()` lists the term each network learned for each level of each
#' group column: the amount added to the network's output before its activation (the log rate
#' of a Poisson model, the log hazard of a Cox model, the logit of a binary one). With
#' `exponentiate = TRUE` these become the multiplicative effects an actuary reads as
#' relativities: rate ratios for `"poisson"`, hazard ratios for `"cox"`, odds ratios for
#' `"binomial"`.
#'
#' The terms are shrunk towards zero by `group_penalty` and measured from no particular level:
#' to read them against a base level, subtract its term (divide by its relativity). Levels of
#' which training saw few rows stay close to zero. For `"gaussian"` fits the terms are in the
#' units of the response (the network itself models the standardised response).
#'
#' `tidy()` is the generic of the generics package, which broom and tidymodels attach; without
#' them call `generics::tidy(fit)`.
#'
#' @param x A fit returned by [tessarok()] with `groups`.
#' @param exponentiate Report `exp()` of the terms; not for `"gaussian"` fits, whose terms are
#'   added to the mean.
#' @param ... Not used; must be empty.
#' @return A tibble with one row per level of each group column (and, for fits with several
#'   outputs, per output: class, grid time or response column), with columns `group`, `level`,
#'   `output` (only for several outputs), `term` and `network_1`, ..., `network_k`. `term` is
#'   the mean of the networks' terms, before `exp()` is taken: the relativity of an ensemble is
#'   the geometric mean of its networks' relativities. (Predictions average the networks on the
#'   response scale, so the ensemble's predictions change between levels by close to, not
#'   exactly, this factor.)
#' @examples
#' set.seed(1)
#' claims <- data.frame(region = factor(sample(c("north", "south", "west"), 300, TRUE)),
#'                      age = runif(300, 20, 70), exposure = runif(300, 0.2, 1))
#' claims$count <- rpois(300, claims$exposure * c(north = 0.1, south = 0.2, west = 0.4)[
#'   as.character(claims$region)])
#' fit <- tessarok(count ~ age + offset(log(exposure)), data = claims, family = "poisson",
#'                 groups = "region", hidden = 4, epochs = 20)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   generics::tidy(fit, exponentiate = TRUE)
#' }
#' @exportS3Method generics::tidy
tidy.tessarok <- function(x, exponentiate = FALSE, ...) {
  local_user_frame()
  check_dots_known(dots_names(...), character(0), "tidy", topic = "tessarok::tidy.tessarok")
  fit <- checked_fit(x, "x")
  check_flag(exponentiate, "exponentiate")
  if (!length(fit$groups$names)) {
    abort_arg(c("{.arg x} has no group terms.",
                i = "Fit with {.arg groups} naming factor columns to learn a term per level."))
  }
  if (exponentiate && family_of(fit$family)$link == "identity") {
    abort_arg("{.arg exponentiate} does not apply to a {.val {fit$family}} fit, whose terms are added to the mean.")
  }
  table <- do.call(rbind, lapply(seq_along(fit$groups$names), group_term_rows, fit = fit))
  networks <- paste0("network_", seq_along(fit$members))
  table$term <- rowMeans(as.matrix(table[networks]))
  values <- c("term", networks)
  if (exponentiate) table[values] <- exp(table[values])
  keys <- c("group", "level", if (fit$n_outputs > 1L) "output")
  tibble::as_tibble(table[c(keys, values)])
}

# One row per level and output of group column `g`, with each network's term on the scale of
# the response (gaussian) or of the link.
group_term_rows <- function(g, fit) {
  levels <- fit$groups$levels[[g]]
  family <- family_of(fit$family)
  outputs <- family$output_labels(fit)
  scale <- if (family$standardised) fit$outcome$scale else rep(1, fit$n_outputs)
  table <- data.frame(group = fit$groups$names[[g]],
                      level = rep(levels, times = length(outputs)),
                      output = rep(outputs, each = length(levels)))
  for (i in seq_along(fit$members)) {
    weights <- as.matrix(fit$members[[i]]$network$group_weights[[g]])
    table[[paste0("network_", i)]] <- as.vector(sweep(weights, 2L, scale, "*"))
  }
  table
}
