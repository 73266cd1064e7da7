# Poisson counts of any size. The native output is exp() of the log mean clamped to [-50, 20]
# (poisson_log_mean_range): a network cannot predict more than exp(20) = 4.85e8, and once its
# starting mean is above that it learns nothing at all. Tiny counts (rates of 1e-12 given as the
# response) sit where the loss floors the mean at 1e-12 and Adam's epsilon outweighs the
# gradients. So counts far from 1 are fitted divided by a power of two, which is exact in
# floating point, chosen so that the log means the network must reach sit near 0; predictions,
# fitted values and losses are multiplied back. Counts well inside the clamp are fitted as they
# are: ordinary data keeps its results.

poisson_mean <- function(eta) {
  exp(pmin(pmax(eta, poisson_log_mean_range[["lower"]]), poisson_log_mean_range[["upper"]]))
}

# Counts are scaled when the largest log mean the network must reach lies outside this band:
# above it the clamp is within a factor of 100; below it even the largest count is under 1e-8,
# where gradients become as small as Adam's epsilon: unscaled, rates of 1e-10 and less given as
# the response were fitted 1.1 to 40 times too high.
count_scale_trigger <- c(lower = log(adam_epsilon),
                         upper = poisson_log_mean_range[["upper"]] - log(100))

# Where scaled log means may lie: the clamp, less a factor of 10 at each end.
count_scale_reach <- poisson_log_mean_range + c(log(10), -log(10))

# The target of a Poisson fit with its counts divided by their scale, kept as `outcome$scale`;
# other families' targets unchanged. `offsets` are those of the network (or NULL).
scaled_counts <- function(target, offsets, arg) {
  if (!family_of(target$family)$counts) return(target)
  scale <- count_scale(target$y, offsets, arg)
  target$y <- target$y / scale
  target$outcome$scale <- scale
  target
}

# The power of two the counts are divided by, 1 when they need none. It looks at the log means
# the network must reach: the log of every positive count, and the starting log mean of every
# row (its offset plus the log rate of its column). It is unweighted, so that the networks of a
# bagged fit, each on its own bootstrap weights, share one scale.
count_scale <- function(y, offsets, arg) {
  rate <- colSums(y) / if (is.null(offsets)) nrow(y) else colSums(exp(offsets))
  counted <- rate > 0
  if (!any(counted)) return(1)
  start <- if (is.null(offsets)) log(rate[counted]) else
    sweep(offsets[, counted, drop = FALSE], 2L, log(rate[counted]), "+")
  reach <- range(log(y[y > 0]), start)
  if (reach[2L] >= count_scale_trigger[["lower"]] && reach[2L] <= count_scale_trigger[["upper"]]) {
    return(1)
  }
  check_count_span(reach, y, arg)
  # Centred on the middle of the log means, but never so high that the largest is near the clamp.
  centre <- max(mean(reach), reach[2L] - count_scale_reach[["upper"]])
  2^round(centre / log(2))
}

# No scale brings counts that span more than the clamp's range within its reach: the largest
# would be capped, or the smallest floored, without a word. They are refused instead.
check_count_span <- function(reach, y, arg) {
  if (diff(reach) <= diff(count_scale_reach)) return(invisible())
  abort_arg(c("The Poisson means of {.arg {arg}} would span a factor of {format(exp(diff(reach)), digits = 2)}, more than a network can predict (a factor of {format(exp(diff(count_scale_reach)), digits = 2)}).",
              i = "Its counts range from {format(min(y[y > 0]), digits = 3)} to {format(max(y), digits = 3)}; with an offset, the starting means are the offset plus the log rate.",
              i = "Check the units of the response and of the offset, or fit the rows of very different sizes separately."))
}

# Poisson losses of the scaled counts (the native routine's) on the counts' own scale. With mu
# and y divided by c, mu - y log(mu) becomes (mu - y log(mu) + y log(c)) / c: the loss of the
# counts is c times that of the scaled counts, less log(c) times the weighted mean count per row
# of `rows`. A training history is a mean over batches, for which the mean count of all the
# training rows stands in for each batch's own: exact when the batches are of one size.
losses_on_count_scale <- function(losses, target, weights, rows) {
  scale <- target$outcome$scale
  if (!family_of(target$family)$counts || scale == 1 || !length(rows)) return(losses)
  w <- weights_of_rows(weights, rows)
  mean_count <- sum(w * rowSums(target$y[rows, , drop = FALSE])) / sum(w) * scale
  scale * losses - log(scale) * mean_count
}

# What the counts of `target` were divided by: 1 but for scaled Poisson counts. The native
# routine compares losses of the scaled counts, so `min_delta` is divided by it too.
count_scale_of <- function(target) {
  if (family_of(target$family)$counts) target$outcome$scale else 1
}

# Fits saved before counts were scaled fitted them as they were. The fit's fields are checked
# after this, so its family may be anything.
with_count_scale <- function(fit) {
  counts <- is.character(fit$family) && length(fit$family) == 1L &&
    isTRUE(family_of(fit$family)$counts)
  if (counts && is.null(fit$outcome$scale)) fit$outcome$scale <- 1
  fit
}
