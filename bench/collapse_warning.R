# How often the warning about a collapsed network fires, on fits that collapse and on ordinary
# fits of every family that must not warn (see bench/README.md). For each case and family, over
# BENCH_SEEDS seeds (default 5): the share of fits that warned of a collapse, the share that got
# another warning, and the range over seeds of the two quantities the warning looks at, read from
# the fitted network's last hidden layer on its training rows: the share of its units that
# output 0 on every row (dead) and the share of rows on which all of them output 0 (silent).
# About two minutes on one core; asserts nothing.
#
# Run with this tree's tessarok installed:  Rscript bench/collapse_warning.R

suppressPackageStartupMessages(library(tessarok))
n_seeds <- as.integer(Sys.getenv("BENCH_SEEDS", "5"))

# Five standard normal predictors and a three-level factor. With `signal`, the response follows
# a linear predictor with an interaction; without, it is drawn independently of the predictors,
# so that a flat prediction is the right answer.
simulated_data <- function(family, n, signal) {
  d <- data.frame(matrix(rnorm(n * 5), n, 5))
  d$g <- factor(sample(c("a", "b", "c"), n, TRUE))
  eta <- if (signal) 0.8 * d$X1 - 0.6 * d$X2 + 0.5 * d$X3 * d$X4 + 0.4 * (d$g == "b") else
    rep(0, n)
  switch(family,
    gaussian = d$y <- eta + rnorm(n),
    binomial = d$y <- factor(rbinom(n, 1, plogis(eta))),
    multinomial = {
      second <- if (signal) -eta + d$X5 else rep(0, n)
      d$y <- factor(c("u", "v", "w")[max.col(cbind(0, eta, second) + matrix(rlogis(3 * n), n))])
    },
    poisson = {
      d$exposure <- runif(n, 0.5, 2)
      d$y <- rpois(n, d$exposure * exp(eta))
    },
    {
      time <- rexp(n, exp(eta))
      censoring <- rexp(n, 0.3)
      d$y <- survival::Surv(pmin(time, censoring), as.numeric(time <= censoring))
    })
  d
}

fit_case <- function(family, n = 600, signal = TRUE, ...) {
  d <- simulated_data(family, n, signal)
  formula <- if (family == "poisson") y ~ . - exposure + offset(log(exposure)) else y ~ .
  tessarok(formula, data = d, family = family, ensemble = 1L, progress = FALSE, ...)
}

families <- c("gaussian", "binomial", "multinomial", "poisson", "cox", "discrete_survival")

# Ordinary fits: none of them may warn. Early stopping with patience 1 or 2 on noise stops at
# epochs 1 to 4, where the network is barely trained and its flat prediction is right.
ordinary <- list(
  default = list(),
  `small data (100 rows)` = list(n = 100),
  `dropout 0.5` = list(dropout = 0.5),
  batch_norm = list(batch_norm = TRUE),
  `hidden = integer(0)` = list(hidden = integer(0)),
  `learning_rate 1e-4` = list(learning_rate = 1e-4),
  `learning_rate 3e-5, 20 epochs` = list(learning_rate = 3e-5, epochs = 20L),
  `residual, gates` = list(residual = TRUE, gates = TRUE),
  `noise, patience 1` = list(signal = FALSE, patience = 1L),
  `noise, 100 rows, patience 2` = list(n = 100, signal = FALSE, patience = 2L)
)
# Beyond the ordinary: large steps (which kill units), and layers of one or two units, which
# can be silent on most rows by themselves.
other <- list(
  `learning_rate 0.01, 30 epochs` = list(learning_rate = 0.01, epochs = 30L),
  `learning_rate 0.03, 30 epochs` = list(learning_rate = 0.03, epochs = 30L),
  `learning_rate 0.1, 30 epochs` = list(learning_rate = 0.1, epochs = 30L),
  `learning_rate 1, 30 epochs` = list(learning_rate = 1, epochs = 30L),
  `hidden = 4, 100 rows` = list(hidden = 4L, n = 100),
  `hidden = 2` = list(hidden = 2L),
  `hidden = 1` = list(hidden = 1L),
  `hidden = 2, noise` = list(hidden = 2L, signal = FALSE),
  `hidden = 1, noise` = list(hidden = 1L, signal = FALSE)
)

# The reported collapse: two classes, 2 380 rows with signal, learning_rate = 1.
collapse <- function() {
  fit_case("binomial", n = 2380, learning_rate = 1, epochs = 30L)
}

# What the warning saw, caught on its way in: the network, design, options and training rows.
seen <- new.env()
record_arguments <- quote(assign("last", list(network = network, x = x, options = options,
                                              rows = rows), envir = seen))
invisible(suppressMessages(trace("warn_collapsed_fit", where = asNamespace("tessarok"),
                                 tracer = record_arguments, print = FALSE)))

last_layer_shares <- function(last) {
  if (length(last$network$weights) < 2L) return(c(dead = NA, silent = NA))
  output <- tessarok:::last_hidden_output(last$network, last$x, last$options)[last$rows, ,
                                                                               drop = FALSE]
  active <- output > 0
  c(dead = mean(colSums(active) == 0), silent = mean(rowSums(active) == 0))
}

run_fit <- function(make_fit, seed) {
  seen$last <- NULL
  collapse_warned <- FALSE
  other_warned <- FALSE
  set.seed(seed)
  withCallingHandlers(make_fit(), warning = function(w) {
    if (inherits(w, "tessarok_collapsed_fit")) collapse_warned <<- TRUE else other_warned <<- TRUE
    invokeRestart("muffleWarning")
  })
  # Diverged fits are reported by the other warnings and never reach the check.
  shares <- if (is.null(seen$last)) c(dead = NA, silent = NA) else last_layer_shares(seen$last)
  c(collapse = collapse_warned, other = other_warned, shares)
}

percent_range <- function(v) {
  v <- v[!is.na(v)]
  if (!length(v)) return("-")
  r <- round(100 * range(v))
  if (r[1] == r[2]) paste0(r[1], "%") else paste0(r[1], "-", r[2], "%")
}

summarise_case <- function(group, case, family, make_fit) {
  runs <- vapply(seq_len(n_seeds), function(seed) run_fit(make_fit, seed), numeric(4))
  data.frame(group = group, case = case, family = family,
             collapse_warned = sprintf("%d/%d", sum(runs["collapse", ]), n_seeds),
             other_warning = sprintf("%d/%d", sum(runs["other", ]), n_seeds),
             dead = percent_range(runs["dead", ]), silent = percent_range(runs["silent", ]))
}

started <- Sys.time()
rows <- list(summarise_case("collapse", "binomial, 2 380 rows, learning_rate 1", "binomial",
                            collapse))
for (group in c("ordinary", "other")) {
  cases <- get(group)
  for (case in names(cases)) {
    for (family in families) {
      settings <- cases[[case]]
      make_fit <- function() do.call(fit_case, c(list(family = family), settings))
      rows[[length(rows) + 1L]] <- summarise_case(group, case, family, make_fit)
    }
  }
}
table <- do.call(rbind, rows)
options(width = 160)
print(table, row.names = FALSE, right = FALSE)
ordinary_rows <- table$group == "ordinary"
cat(sprintf("\nOrdinary fits that warned of a collapse: %d of %d. Seeds: %d. Time: %.0f s.\n",
            sum(as.integer(sub("/.*", "", table$collapse_warned[ordinary_rows]))),
            sum(ordinary_rows) * n_seeds, n_seeds,
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
